// A text in a fixed buffer: the record filter's work buffers, which are
// allocated once per pass and reused for every record.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace filter {

// Holds at most Capacity bytes. An append that does not fit changes nothing
// and returns false, so a caller can treat "too long" as a plain failure.
template <size_t Capacity>
class FixedText {
 public:
  static constexpr size_t kCapacity = Capacity;

  void Clear() { size_ = 0; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  char* data() { return data_; }
  const char* data() const { return data_; }
  std::string_view View() const { return {data_, size_}; }
  char operator[](size_t i) const { return data_[i]; }

  bool Append(std::string_view text) {
    if (text.size() > Capacity - size_) return false;
    if (!text.empty()) std::memmove(data_ + size_, text.data(), text.size());
    size_ += text.size();
    return true;
  }
  bool Append(char c) { return Append(std::string_view(&c, 1)); }
  bool Assign(std::string_view text) {
    if (text.size() > Capacity) return false;
    size_ = 0;
    return Append(text);
  }

  // Replaces bytes [begin, end) with `text`; false (and no change) when the
  // result would not fit. `text` must not point into this buffer.
  bool Replace(size_t begin, size_t end, std::string_view text) {
    const size_t tail = size_ - end;
    if (begin + text.size() + tail > Capacity) return false;
    std::memmove(data_ + begin + text.size(), data_ + end, tail);
    if (!text.empty()) std::memcpy(data_ + begin, text.data(), text.size());
    size_ = begin + text.size() + tail;
    return true;
  }

  void EraseFront(size_t n) { Replace(0, n, {}); }
  void Truncate(size_t n) {
    if (n < size_) size_ = n;
  }

 private:
  char data_[Capacity];
  size_t size_ = 0;
};

}  // namespace filter
