#pragma once
// The walk over a tag's frames from one frame header to the next: the one
// loop behind every look at how a tag's frames follow one another (whether
// they line up with a size read one way or another, where they end).
#include <algorithm>
#include <cstdint>
#include <string>

namespace framewalk {

// What a step of the walk met at a place.
enum class Met {
  Frame,    // a frame whose body has `size` bytes: the walk goes on after it
  Padding,  // the frames end here
  NoFrame,  // bytes that are neither a frame nor padding
};

struct Step {
  Met met;
  int64_t size = 0;
};

// Walks from `pos` to `end` (places counted as `at` counts them): at each
// place `step(pos, head)` is given the frame header there, the up to ten
// bytes `at(pos, len)` returns, and says what it met. The place where the
// walk stopped (at padding, or at or past `end`), or -1 where it met no frame.
template <typename At, typename StepFn>
int64_t Walk(const At& at, int64_t pos, int64_t end, const StepFn& step) {
  while (pos < end) {
    const std::string head = at(pos, std::min<int64_t>(10, end - pos));
    const Step s = step(pos, head);
    if (s.met == Met::Padding) return pos;
    if (s.met == Met::NoFrame) return -1;
    pos += 10 + s.size;
  }
  return pos;
}

}  // namespace framewalk
