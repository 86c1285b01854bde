// What the terminal knows of characters beyond their codes: which take two cells, and what the
// line-drawing character set ("ESC ( 0") shows for the ASCII characters it replaces.
// Stateless; any thread.

#ifndef CLIENT_TOOLS_TERMINAL_CHARACTERS_H
#define CLIENT_TOOLS_TERMINAL_CHARACTERS_H

namespace client {

// East Asian wide and full-width forms and the emoji presentation blocks.
bool isWideCharacter(char32_t code);

// The line-drawing set's character for 0x5F..0x7E; any other code unchanged.
char32_t lineDrawingCharacter(char32_t code);

} // namespace client

#endif // CLIENT_TOOLS_TERMINAL_CHARACTERS_H
