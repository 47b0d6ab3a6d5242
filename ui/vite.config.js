import { fileURLToPath, URL } from "node:url";
import { defineConfig } from "vite";

// The build tree passes its own --outDir; a plain `vite build` in this folder writes ./dist.
export default defineConfig({
  resolve: {
    alias: {
      "@shell": fileURLToPath(new URL("../platform/shell/js", import.meta.url)),
    },
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // Every asset stays a file of its own: the embedded table holds exactly what the build wrote.
    assetsInlineLimit: 0,
  },
});
