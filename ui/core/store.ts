// Small stores outside React: a value, its listeners and a hook that reads it through
// useSyncExternalStore, so only the components that read a store re-render when it changes.
import { useSyncExternalStore } from 'react';

type Listener = () => void;

export function createEmitter() {
  const listeners = new Set<Listener>();
  return {
    subscribe(listener: Listener) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
    emit() {
      for (const listener of [...listeners]) listener();
    },
  };
}

export interface ReadableStore<T> {
  subscribe(listener: Listener): () => void;
  getSnapshot(): T;
}

export interface Store<T> extends ReadableStore<T> {
  set(next: T | ((current: T) => T)): void;
}

export function createStore<T>(initial: T): Store<T> {
  const emitter = createEmitter();
  let value = initial;
  return {
    subscribe: emitter.subscribe,
    getSnapshot: () => value,
    set(next) {
      const updated = typeof next === 'function' ? (next as (current: T) => T)(value) : next;
      if (Object.is(updated, value)) return;
      value = updated;
      emitter.emit();
    },
  };
}

/** The store's value, or the part `select` takes of it (which must be the same value for the same snapshot). */
export function useStore<T>(store: ReadableStore<T>): T;
export function useStore<T, S>(store: ReadableStore<T>, select: (value: T) => S): S;
export function useStore<T, S>(store: ReadableStore<T>, select?: (value: T) => S): T | S {
  const read = () => (select ? select(store.getSnapshot()) : store.getSnapshot());
  return useSyncExternalStore(store.subscribe, read, read);
}
