/*
 * Picks how many save threads to run from the machine's core count.
 */
#include "tagmodel/SaveEngine.h"

#include <algorithm>

namespace saveengine {

int WorkerCount() {
  const int cores = int(std::thread::hardware_concurrency());
  // One core is left for the caller: 8 cores give 4, while 2, 1 or 0 (an unknown count) give 1.
  return std::clamp(cores - 1, 1, 4);
}

}  // namespace saveengine
