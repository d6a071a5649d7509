import { defineConfig } from "vitest/config";

// The program embeds the build under fixed names: the module entry, the command-bridge client as a
// chunk of its own, and the one style sheet. No module-preload polyfill or link: the page carries no
// inline script, and the policy allows none.
export default defineConfig({
  base: "./",
  publicDir: false,
  build: {
    outDir: "../dist",
    emptyOutDir: true,
    modulePreload: false,
    assetsInlineLimit: 0,
    rollupOptions: {
      output: {
        entryFileNames: "assets/index-B-ho0ldM.js",
        chunkFileNames: "assets/dist-js-7tk2K0Am.js",
        assetFileNames: "assets/index-DuFuJXdh[extname]",
        manualChunks(id: string) {
          return id.endsWith("/src/bridge.ts") ? "dist-js" : undefined;
        },
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["tests/**/*.test.ts"],
  },
});
