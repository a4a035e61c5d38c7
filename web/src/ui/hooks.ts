import { useStore } from "zustand";
import type { StoreApi } from "zustand/vanilla";

// Reads a slice of a vanilla store and re-renders when it changes.
export function useSlice<S, T>(store: StoreApi<S>, select: (state: S) => T): T {
  return useStore(store, select);
}
