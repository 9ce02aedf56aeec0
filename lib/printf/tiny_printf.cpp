// Compact printf: one pass over the format, no allocation, a fixed 24-byte digit buffer on the stack.
#include "printf/tiny_printf.h"

#include <limits.h>
#include <stdint.h>

#include <type_traits>

namespace {

// Destination of the text: a bounded buffer or a per-character callback. It always counts the full
// length, whatever fits.
class Sink {
 public:
  Sink(char* buffer, size_t size)
      : buffer_(size > 0 ? buffer : nullptr), limit_(buffer_ != nullptr ? size - 1 : 0) {}
  Sink(void (*out)(char, void*), void* arg) : out_(out), arg_(arg) {}

  void put(char c) {
    if (out_ != nullptr) {
      out_(c, arg_);
    } else if (count_ < limit_) {
      buffer_[count_] = c;
    }
    advance(1);
  }

  void write(const char* text, size_t n) {
    if (out_ != nullptr) {
      for (size_t i = 0; i < n; ++i) out_(text[i], arg_);
    } else {
      for (size_t i = 0, k = room(n); i < k; ++i) buffer_[count_ + i] = text[i];
    }
    advance(n);
  }

  // Padding can be far longer than the buffer (a width of INT_MAX); past the end it is only counted.
  void fill(char c, size_t n) {
    if (out_ != nullptr) {
      for (size_t i = 0; i < n; ++i) out_(c, arg_);
    } else {
      for (size_t i = 0, k = room(n); i < k; ++i) buffer_[count_ + i] = c;
    }
    advance(n);
  }

  // Terminates the buffer; returns the full length, or -1 when an int cannot hold it.
  int finish() {
    if (buffer_ != nullptr) buffer_[count_ < limit_ ? count_ : limit_] = '\0';
    return count_ > static_cast<size_t>(INT_MAX) ? -1 : static_cast<int>(count_);
  }

 private:
  size_t room(size_t n) const {
    if (count_ >= limit_) return 0;
    return n < limit_ - count_ ? n : limit_ - count_;
  }
  // Saturates so that a runaway length still reads as "too long" instead of wrapping to small.
  void advance(size_t n) { count_ = n > SIZE_MAX - count_ ? SIZE_MAX : count_ + n; }

  char* buffer_ = nullptr;
  size_t limit_ = 0;  // characters that fit before the terminating zero
  size_t count_ = 0;
  void (*out_)(char, void*) = nullptr;
  void* arg_ = nullptr;
};

enum Flag : unsigned { kLeft = 1u, kPlus = 2u, kSpace = 4u, kAlt = 8u, kZero = 16u };

enum class Length : uint8_t { kNone, kChar, kShort, kLong, kLongLong, kIntMax, kSize, kPtrDiff, kLongDouble };

struct Spec {
  unsigned flags = 0;
  size_t width = 0;
  size_t precision = 0;
  bool has_precision = false;
  Length length = Length::kNone;
};

// Widths and precisions beyond INT_MAX make the text too long for the int result.
constexpr size_t kTooLong = static_cast<size_t>(INT_MAX) + 1;

using SignedSize = std::make_signed_t<size_t>;  // what %zd reads

// Reads decimal digits, saturating at kTooLong.
const char* parse_number(const char* p, size_t* value) {
  size_t v = 0;
  while (*p >= '0' && *p <= '9') {
    const size_t digit = static_cast<size_t>(*p - '0');
    v = v > (kTooLong - digit) / 10 ? kTooLong : v * 10 + digit;
    ++p;
  }
  *value = v;
  return p;
}

int64_t signed_arg(Length length, va_list* args) {
  switch (length) {
    case Length::kChar: return static_cast<signed char>(va_arg(*args, int));
    case Length::kShort: return static_cast<short>(va_arg(*args, int));
    case Length::kLong: return va_arg(*args, long);
    case Length::kLongLong:
    case Length::kLongDouble: return va_arg(*args, long long);
    case Length::kIntMax: return va_arg(*args, intmax_t);
    case Length::kSize: return va_arg(*args, SignedSize);
    case Length::kPtrDiff: return va_arg(*args, ptrdiff_t);
    case Length::kNone: break;
  }
  return va_arg(*args, int);
}

uint64_t unsigned_arg(Length length, va_list* args) {
  switch (length) {
    case Length::kChar: return static_cast<unsigned char>(va_arg(*args, unsigned));
    case Length::kShort: return static_cast<unsigned short>(va_arg(*args, unsigned));
    case Length::kLong: return va_arg(*args, unsigned long);
    case Length::kLongLong:
    case Length::kLongDouble: return va_arg(*args, unsigned long long);
    case Length::kIntMax: return va_arg(*args, uintmax_t);
    case Length::kSize: return va_arg(*args, size_t);
    case Length::kPtrDiff: return static_cast<size_t>(va_arg(*args, ptrdiff_t));
    case Length::kNone: break;
  }
  return va_arg(*args, unsigned);
}

// Writes the digits of `value` backwards, ending just before `end`; returns the first digit.
char* convert(uint64_t value, unsigned base, bool upper, char* end) {
  char* p = end;
  if (base == 10) {
    // 64-bit division is a library call on the Cortex-M; switch to 32 bits as soon as it fits.
    while (value > UINT32_MAX) {
      *--p = static_cast<char>('0' + value % 10);
      value /= 10;
    }
    uint32_t v = static_cast<uint32_t>(value);
    do {
      *--p = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
  } else {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    const unsigned shift = base == 16 ? 4 : 3;
    do {
      *--p = digits[value & (base - 1)];
      value >>= shift;
    } while (value != 0);
  }
  return p;
}

void pad(Sink& sink, size_t width, size_t length) {
  if (width > length) sink.fill(' ', width - length);
}

void format_integer(Sink& sink, const Spec& spec, uint64_t magnitude, char sign, unsigned base, bool upper) {
  char buffer[24];  // 22 octal digits hold any 64-bit value
  char* end = buffer + sizeof buffer;
  // An explicit precision of 0 prints no digits for the value 0.
  char* first = magnitude == 0 && spec.has_precision && spec.precision == 0 ? end : convert(magnitude, base, upper, end);
  const size_t digits = static_cast<size_t>(end - first);

  size_t zeros = spec.has_precision && spec.precision > digits ? spec.precision - digits : 0;
  // '#' with octal: the first digit printed is a 0.
  if (base == 8 && (spec.flags & kAlt) != 0 && zeros == 0 && (digits == 0 || *first != '0')) zeros = 1;

  char prefix[2];
  size_t prefix_length = 0;
  if (sign != '\0') prefix[prefix_length++] = sign;
  if (base == 16 && (spec.flags & kAlt) != 0 && magnitude != 0) {
    prefix[prefix_length++] = '0';
    prefix[prefix_length++] = upper ? 'X' : 'x';
  }

  const size_t length = prefix_length + zeros + digits;
  if ((spec.flags & kLeft) == 0) {
    if ((spec.flags & kZero) != 0 && !spec.has_precision) {
      if (spec.width > length) zeros += spec.width - length;
    } else {
      pad(sink, spec.width, length);
    }
  }
  sink.write(prefix, prefix_length);
  sink.fill('0', zeros);
  sink.write(first, digits);
  if ((spec.flags & kLeft) != 0) pad(sink, spec.width, length);
}

void format_text(Sink& sink, const Spec& spec, const char* text, size_t length) {
  if ((spec.flags & kLeft) == 0) pad(sink, spec.width, length);
  sink.write(text, length);
  if ((spec.flags & kLeft) != 0) pad(sink, spec.width, length);
}

int print(Sink& sink, const char* format, va_list* args) {
  if (format == nullptr) return -1;
  const char* p = format;
  while (*p != '\0') {
    if (*p != '%') {
      const char* run = p;
      while (*p != '\0' && *p != '%') ++p;
      sink.write(run, static_cast<size_t>(p - run));
      continue;
    }
    const char* start = p++;
    Spec spec;

    for (;; ++p) {
      if (*p == '-') {
        spec.flags |= kLeft;
      } else if (*p == '+') {
        spec.flags |= kPlus;
      } else if (*p == ' ') {
        spec.flags |= kSpace;
      } else if (*p == '#') {
        spec.flags |= kAlt;
      } else if (*p == '0') {
        spec.flags |= kZero;
      } else {
        break;
      }
    }

    if (*p == '*') {
      const int width = va_arg(*args, int);
      if (width < 0) {
        spec.flags |= kLeft;
        spec.width = 0u - static_cast<unsigned>(width);
      } else {
        spec.width = static_cast<size_t>(width);
      }
      ++p;
    } else {
      p = parse_number(p, &spec.width);
    }

    if (*p == '.') {
      ++p;
      spec.has_precision = true;
      if (*p == '*') {
        // A negative precision counts as none.
        const int precision = va_arg(*args, int);
        spec.has_precision = precision >= 0;
        spec.precision = spec.has_precision ? static_cast<size_t>(precision) : 0;
        ++p;
      } else {
        p = parse_number(p, &spec.precision);
      }
    }

    switch (*p) {
      case 'h':
        ++p;
        spec.length = Length::kShort;
        if (*p == 'h') {
          ++p;
          spec.length = Length::kChar;
        }
        break;
      case 'l':
        ++p;
        spec.length = Length::kLong;
        if (*p == 'l') {
          ++p;
          spec.length = Length::kLongLong;
        }
        break;
      case 'q': ++p; spec.length = Length::kLongLong; break;
      case 'L': ++p; spec.length = Length::kLongDouble; break;
      case 'j': ++p; spec.length = Length::kIntMax; break;
      case 'z': ++p; spec.length = Length::kSize; break;
      case 't': ++p; spec.length = Length::kPtrDiff; break;
      default: break;
    }

    const char conversion = *p;
    if (conversion == '\0') {
      // Unfinished conversion at the end of the format: print it as written.
      sink.write(start, static_cast<size_t>(p - start));
      break;
    }
    ++p;
    const size_t spec_length = static_cast<size_t>(p - start);

    switch (conversion) {
      case 'd':
      case 'i': {
        const int64_t value = signed_arg(spec.length, args);
        const uint64_t magnitude = value < 0 ? 0u - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
        const char sign = value < 0 ? '-' : (spec.flags & kPlus) != 0 ? '+' : (spec.flags & kSpace) != 0 ? ' ' : '\0';
        format_integer(sink, spec, magnitude, sign, 10, false);
        break;
      }
      case 'u': format_integer(sink, spec, unsigned_arg(spec.length, args), '\0', 10, false); break;
      case 'o': format_integer(sink, spec, unsigned_arg(spec.length, args), '\0', 8, false); break;
      case 'x':
      case 'X':
        format_integer(sink, spec, unsigned_arg(spec.length, args), '\0', 16, conversion == 'X');
        break;
      case 'p': {
        const void* pointer = va_arg(*args, const void*);
        if (pointer == nullptr) {
          format_text(sink, spec, "(nil)", 5);
        } else {
          spec.flags |= kAlt;
          format_integer(sink, spec, reinterpret_cast<uintptr_t>(pointer), '\0', 16, false);
        }
        break;
      }
      case 'c':
        if (spec.length == Length::kLong) {
          (void)va_arg(*args, __WINT_TYPE__);
          sink.write(start, spec_length);
        } else {
          const char c = static_cast<char>(va_arg(*args, int));
          format_text(sink, spec, &c, 1);
        }
        break;
      case 's': {
        const char* text = va_arg(*args, const char*);
        if (spec.length == Length::kLong) {
          sink.write(start, spec_length);
          break;
        }
        if (text == nullptr) text = !spec.has_precision || spec.precision >= 6 ? "(null)" : "";
        // Never reads past `precision` bytes: the text need not be terminated then.
        size_t length = 0;
        while ((!spec.has_precision || length < spec.precision) && text[length] != '\0') ++length;
        format_text(sink, spec, text, length);
        break;
      }
      case '%': sink.put('%'); break;
      case 'n':
        // Writing a count through an argument pointer is refused; only the argument is used up.
        (void)va_arg(*args, void*);
        break;
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        // No floating point: consume the argument so later ones stay aligned, show the conversion.
        if (spec.length == Length::kLongDouble) {
          (void)va_arg(*args, long double);
        } else {
          (void)va_arg(*args, double);
        }
        sink.write(start, spec_length);
        break;
      default:
        // Unknown conversion: its argument type is unknown too, so consume nothing.
        sink.write(start, spec_length);
        break;
    }
  }
  return sink.finish();
}

// Works on a copy so that helpers can take the list by pointer on every ABI.
int run(Sink& sink, const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const int result = print(sink, format, &copy);
  va_end(copy);
  return result;
}

}  // namespace

extern "C" int tiny_vsnprintf(char* buffer, size_t size, const char* format, va_list args) {
  Sink sink(buffer, size);
  return run(sink, format, args);
}

extern "C" int tiny_snprintf(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = tiny_vsnprintf(buffer, size, format, args);
  va_end(args);
  return result;
}

extern "C" int tiny_vsprintf(char* buffer, const char* format, va_list args) {
  return tiny_vsnprintf(buffer, SIZE_MAX, format, args);
}

extern "C" int tiny_sprintf(char* buffer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = tiny_vsnprintf(buffer, SIZE_MAX, format, args);
  va_end(args);
  return result;
}

extern "C" int tiny_vfctprintf(void (*out)(char c, void* arg), void* arg, const char* format, va_list args) {
  Sink sink(out, arg);
  return run(sink, format, args);
}

extern "C" int tiny_fctprintf(void (*out)(char c, void* arg), void* arg, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = tiny_vfctprintf(out, arg, format, args);
  va_end(args);
  return result;
}
