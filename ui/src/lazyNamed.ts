// A lazily loaded component that its module exports by name: the module is its own chunk, fetched
// the first time the component renders.
import { lazy, type ComponentType, type LazyExoticComponent } from "react";

// React bounds a lazy component by ComponentType<any>; the props stay those of the named export.
type AnyComponent = ComponentType<any>;

export function lazyNamed<M extends Record<K, AnyComponent>, K extends keyof M & string>(
  load: () => Promise<M>,
  name: K,
): LazyExoticComponent<M[K]> {
  return lazy(() => load().then((m) => ({ default: m[name] })));
}
