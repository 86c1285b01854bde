// The entry point of the window-place tests: a private Xvfb with a window manager on it.

#ifndef ALL_IN_ONE_WINDOW_TESTING_WINDOW_MANAGER_TEST_MAIN_H
#define ALL_IN_ONE_WINDOW_TESTING_WINDOW_MANAGER_TEST_MAIN_H

namespace kelto::testing {

// True when the tests run on the xcb platform against an Xvfb that a window manager manages.
bool windowManagerRunning();

} // namespace kelto::testing

#endif // ALL_IN_ONE_WINDOW_TESTING_WINDOW_MANAGER_TEST_MAIN_H
