import { vi } from "vitest";
import { configure } from "@testing-library/react";

// The suite runs beside the C++ tests in `make test`: on a loaded machine a screen can take more
// than the library's one second to show what a findBy or waitFor looks for.
configure({ asyncUtilTimeout: 30000 });

// The page's event stream opens a WebSocket to the bridge and, when it closes, opens another a
// second later. No bridge listens under jsdom, so that timer outlived a test file and fired once
// its window was gone ("window is not defined"). Tests hand events to `dispatchEvent` instead.
vi.stubGlobal("WebSocket", undefined);
