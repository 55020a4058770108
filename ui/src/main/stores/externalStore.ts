// What the main window's stores share: a state that is replaced on every change, never changed in
// place, so that React's useSyncExternalStore sees each change, and the subscribers told after it.
export class ExternalStore<S extends object> {
  private readonly listeners = new Set<() => void>();

  constructor(protected state: S) {}

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };
  getSnapshot = () => this.state;

  protected set(patch: Partial<S>) {
    this.state = { ...this.state, ...patch };
    for (const l of [...this.listeners]) l();
  }
}
