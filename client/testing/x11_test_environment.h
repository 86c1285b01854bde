// What the X11 test entry point tells the tests about their display.

#ifndef CLIENT_TESTING_X11_TEST_ENVIRONMENT_H
#define CLIENT_TESTING_X11_TEST_ENVIRONMENT_H

namespace client::testing {

// True when the tests run on the xcb platform against a private Xvfb with XTest.
bool x11Available();

} // namespace client::testing

#endif // CLIENT_TESTING_X11_TEST_ENVIRONMENT_H
