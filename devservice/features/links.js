// The address of a public group or a broadcast channel, <service>/<slug>: a small page that opens it
// in the desktop program (zorvane://open/<slug>) or in the pages of this service (/?open=<slug>).
// A slug names a public group first, else a channel; the program and the pages look it up the same way.
import { notFound } from '../core/errors.js';
import { SLUG_PATTERN } from './groups.js';

const escapeHtml = (value) => value.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);

function linkPage(slug, name, kind) {
  const title = escapeHtml(name);
  return `<!doctype html>
<html lang="ru">
<head>
<meta charset="utf-8" />
<meta name="viewport" content="width=device-width, initial-scale=1" />
<title>${title}</title>
<style>
  body { margin: 0; min-height: 100vh; display: grid; place-items: center; font-family: system-ui, sans-serif; background: #0f0f10; color: #e5e5e5; }
  main { width: 320px; padding: 28px; border-radius: 18px; background: #1a1a1c; text-align: center; }
  h1 { margin: 0 0 4px; font-size: 22px; }
  p { margin: 0 0 22px; color: #a0a0a0; }
  a { display: block; margin-top: 10px; padding: 11px; border-radius: 10px; text-decoration: none; font-weight: 600; color: #e5e5e5; border: 1px solid #333; }
  a.primary { border: 0; color: #fff; background: #dc2626; }
</style>
</head>
<body>
<main>
  <h1>${title}</h1>
  <p>${kind}</p>
  <a class="primary" href="zorvane://open/${slug}">Открыть в приложении</a>
  <a href="/?open=${slug}">Открыть в браузере</a>
</main>
</body>
</html>
`;
}

export const feature = { name: 'links', needs: ['groups', 'channels'], offers: [], setup };

export function setup({ router, services }) {
  router.get(
    '/:slug',
    (ctx) => {
      const slug = ctx.params.slug;
      if (!SLUG_PATTERN.test(slug)) throw notFound('Страница не найдена');
      const group = services.groups.publicGroupName(slug);
      const channel = group === null ? services.channels.channelName(slug) : null;
      if (group === null && channel === null) throw notFound('Страница не найдена');
      ctx.res.writeHead(200, {
        'Content-Type': 'text/html; charset=utf-8',
        'Cache-Control': 'no-cache',
        'Content-Security-Policy': "default-src 'none'; style-src 'unsafe-inline'",
      });
      ctx.res.end(linkPage(slug, group ?? channel, group !== null ? 'Публичная группа' : 'Канал'));
    },
    { auth: false },
  );
}
