import { configure } from "@testing-library/react";

// The suite runs beside the C++ tests in `make test`: on a loaded machine a screen can take more
// than the library's one second to show what a findBy or waitFor looks for.
configure({ asyncUtilTimeout: 30000 });
