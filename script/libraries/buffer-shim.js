// Gives the bundled libraries a Buffer of their own where they name the global one.
export { Buffer } from "buffer/";
