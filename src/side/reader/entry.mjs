// Bundle entry: the one function the host calls in the reader's world.
import { readPage } from "./reader.mjs";

globalThis.__qmReadPage = () => readPage(document);
