// View model of the three-step "Создать канал": name, slug (derived from the name when still empty),
// description, and creation.
import { useState } from 'react';
import { channelsApi } from '../../core/api';
import { serviceBase } from '../../core/config';
import { normalizeSlug, slugFromName, stepTitle } from './model';

export function useChannelWizard(onCreated: (slug: string) => void) {
  const [step, setStep] = useState(0);
  const [direction, setDirection] = useState<'forward' | 'back'>('forward');
  const [name, setName] = useState('');
  const [slug, setSlugText] = useState('');
  const [description, setDescription] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');

  const next = () => {
    if (step === 0) {
      if (!name.trim()) return;
      if (!slug) setSlugText(slugFromName(name));
    }
    if (step === 1 && !slug) return;
    setDirection('forward');
    setStep((s) => Math.min(2, s + 1));
  };

  const create = async () => {
    setBusy(true);
    setError('');
    try {
      const channel = await channelsApi.createBroadcastChannel(name.trim(), slug.trim().toLowerCase(), description.trim());
      onCreated(channel.slug);
    } catch (e) {
      setError(e instanceof Error ? e.message : 'Ошибка');
      setBusy(false);
    }
  };

  let host = serviceBase();
  try {
    host = new URL(serviceBase()).host;
  } catch {
    // a base without a scheme is shown as it is
  }

  return {
    step,
    direction,
    title: stepTitle(step),
    name,
    setName,
    slug,
    setSlug: (text: string) => setSlugText(normalizeSlug(text)),
    address: `${host}/${slug || '...'}`,
    description,
    setDescription,
    canNext: step === 0 ? name.trim() !== '' : slug !== '',
    next,
    back: () => {
      setDirection('back');
      setStep((s) => Math.max(0, s - 1));
    },
    busy,
    error,
    create,
  };
}
