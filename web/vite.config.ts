import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// The desktop program serves these files under a content security policy that
// forbids inline scripts, so the build must emit only external module scripts.
export default defineConfig({
  plugins: [react()],
  base: "/",
  // The desktop program in development loads the page from this port (app/config.hpp).
  server: { port: 14200, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    sourcemap: false,
    chunkSizeWarningLimit: 2000,
    // The bundler's small module runtime, which the main bundle and the chunks loaded on demand
    // import, is a chunk of its own ("rolldown-runtime-…js"), and the entry page preloads it.
    rolldownOptions: {
      output: {
        codeSplitting: { groups: [{ name: "runtime", test: /\0rolldown\/runtime\.js$/ }] },
      },
    },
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
