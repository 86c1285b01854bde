// The capture frame rate shared by every desktop session manager and every desktop client
// session of the service process: the managers set it, the client sessions' flow control reads
// it and asks for changes. The limits come from the environment and are read on every call so
// that a test or an administrator can change them without a rebuild.
//
// Threading: every function may be called from any thread; the current rate is atomic.

#ifndef HOST_CAPTURE_FPS_H
#define HOST_CAPTURE_FPS_H

namespace host {

// The current capture rate in frames per second.
int screenCaptureFps();
void setScreenCaptureFps(int fps);

// KELTO_DEFAULT_FPS (1 to 60), else 24: the starting rate and the rate restored when the last
// desktop client leaves.
int defaultCaptureFps();

// KELTO_MAX_FPS (1 to 60), else 30, or 20 on a machine with two or fewer logical processors:
// the highest rate the flow control may reach.
int maxCaptureFps();

// KELTO_MIN_FPS (1 to 60), else 1: the flow control's lowest rate.
int minCaptureFps();

} // namespace host

#endif // HOST_CAPTURE_FPS_H
