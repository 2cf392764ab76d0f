#pragma once
// The program file is often on a share that may go away, or on a stick that
// may be pulled out. The kernel reads a program's code from its file
// whenever it needs a page again (one paged out under memory pressure), so
// a program whose file stopped answering stops with it, in a wait no
// signal ends. Moved into memory of its own at the start, the program's
// code and data are never read from its file again.
namespace platform {

// Replaces every mapping of the running program's own file by memory of
// its own with the same contents and rights, each in one step, after one
// read of all of them. Call first thing in main, while no other thread of
// the program runs. Where the system refuses a step (no memory, no
// executable anonymous memory), that mapping stays as it is, and the
// program runs as before. True when no mapping of the file is left.
bool runFromMemory();

}  // namespace platform
