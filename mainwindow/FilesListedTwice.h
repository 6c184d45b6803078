#pragma once
// A file the list shows in several rows (a hard link, a symbolic link to a
// listed file): its rows are told apart from other rows by the device and
// inode their objects read, kept in memory, so that nothing here looks at
// the disk for a file listed once. No widget inside.
#include <cstddef>
#include <vector>

class MP3;

// The changed rows of a file listed under several names are saved one
// after the other, each over what the one before wrote: the later rows'
// objects read the file before, and the large bodies they left in it (a
// cover) may lie elsewhere or be written anew by then. They read them into
// memory first, while the file is still as they found it. Nothing is read
// for a file listed once. A body that cannot be read stays where it is, and
// its row's save says why should it be gone by then.
void HoldBodiesOfFilesListedTwice(const std::vector<MP3*>& changed);

// After a save run of the list, whose rows held the objects `rows` (nullptr
// for a row without one) and of which the rows marked in `saved` were
// saved: the rows (0-based, in the list's order) whose objects are to be
// read again from the disk. They are the rows of each file the run saved
// that a second object of the list names too (by the device and inode each
// object last found), those saved included, less the rows with an edit
// still unsaved (a failed save keeps its edit). The others read the file
// before the save; a row saved earlier in the run had its tag covered by a
// later one; and a row whose save only renamed its file holds the tag it
// read. A save through a copy gave its row a file of its own: the rows of
// the file it replaced keep what they read. Nothing for a run that saved
// no file named twice.
std::vector<size_t> RowsToReadAgain(const std::vector<MP3*>& rows, const std::vector<bool>& saved);
