#pragma once
// The start procedure knows the first windows only through these hooks, which
// the program's entry point fills with the windows that exist.
#include <functional>

struct FirstWindows {
  // Loads and shows the main window (it unloads the splash itself).
  std::function<void()> loadMainWindow;
  // Loads the mass-update window, which carries out the job.
  std::function<void()> loadMassUpdate;
};

void SetFirstWindows(FirstWindows windows);

// The start procedure: splash, settings, tables, command line, first window.
// Returns false when no window was opened (the program then ends with 0).
bool Main();
