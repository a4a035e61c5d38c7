import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// The desktop program serves these files under a content security policy that
// forbids inline scripts, so the build must emit only external module scripts.
export default defineConfig({
  plugins: [react()],
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    sourcemap: false,
    chunkSizeWarningLimit: 2000,
  },
  test: {
    environment: "jsdom",
    include: ["test/**/*.test.{ts,tsx}"],
    setupFiles: ["test/setup.ts"],
    // The suite runs beside the C++ tests in `make test`; on a loaded machine a screen test that
    // renders thousands of rows takes longer than the default 5 s.
    testTimeout: 120000,
  },
});
