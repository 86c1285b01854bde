// The question an account dialog asks when the entered password is not safe (see
// base::User::isSafePassword): it says what a safe password holds and offers to enter another.
// The dialog keeps the password when the person declines. GUI thread only.

#ifndef COMMON_UI_PASSWORD_PROMPT_H
#define COMMON_UI_PASSWORD_PROMPT_H

class QWidget;

namespace common {

// Runs the question as a modal box over |parent|; |min_length| is the shortest safe password.
// True when the person wants to enter a different password.
bool askForSaferPassword(QWidget* parent, int min_length);

} // namespace common

#endif // COMMON_UI_PASSWORD_PROMPT_H
