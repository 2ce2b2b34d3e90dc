// Features declare what they need and what they offer; the service sets them up in an order where
// every need is met before it is used, and refuses to start when a need is missing or circular.
//
// A feature module exports `feature`: { name, needs (the services it uses), offers (the services it
// hands over with ctx.offer), setup(ctx) }. `ctx.services` holds exactly the services it needs.

/** The features in set-up order: each after the features offering what it needs, else as listed. */
export function orderFeatures(features) {
  const offeredBy = new Map();
  for (const feature of features) {
    if (typeof feature.name !== 'string' || !Array.isArray(feature.needs) || !Array.isArray(feature.offers) || typeof feature.setup !== 'function') {
      throw new Error(`feature ${feature.name ?? '(unnamed)'} must export name, needs, offers and setup`);
    }
    for (const service of feature.offers) {
      const other = offeredBy.get(service);
      if (other) throw new Error(`service "${service}" is offered by both ${other.name} and ${feature.name}`);
      offeredBy.set(service, feature);
    }
  }
  for (const feature of features) {
    for (const service of feature.needs) {
      if (!offeredBy.has(service)) throw new Error(`feature ${feature.name} needs "${service}", which no feature offers`);
    }
  }

  const ordered = [];
  const state = new Map(); // feature → 'visiting' | 'done'
  const visit = (feature, path) => {
    if (state.get(feature) === 'done') return;
    if (state.get(feature) === 'visiting') {
      const circle = [...path.slice(path.indexOf(feature)), feature].map((f) => f.name).join(' → ');
      throw new Error(`features need each other in a circle: ${circle}`);
    }
    state.set(feature, 'visiting');
    for (const service of feature.needs) visit(offeredBy.get(service), [...path, feature]);
    state.set(feature, 'done');
    ordered.push(feature);
  };
  for (const feature of features) visit(feature, []);
  return ordered;
}

/**
 * Sets every feature up in order. `ctx` is shared but for `services` (the services the feature
 * needs) and `offer(name, service)` (how it hands over each service it offers). Returns every
 * service offered, by name.
 */
export function setupFeatures(features, ctx) {
  const services = {};
  for (const feature of orderFeatures(features)) {
    const offer = (name, service) => {
      if (!feature.offers.includes(name) || name in services) throw new Error(`feature ${feature.name} offers "${name}" it did not declare, or twice`);
      services[name] = service;
    };
    feature.setup({ ...ctx, services: Object.freeze(Object.fromEntries(feature.needs.map((name) => [name, services[name]]))), offer });
    const missing = feature.offers.filter((name) => !(name in services));
    if (missing.length > 0) throw new Error(`feature ${feature.name} did not offer ${missing.join(', ')}`);
  }
  return services;
}
