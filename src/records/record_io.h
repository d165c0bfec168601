// The two narrow interfaces between the record writers and readers and the
// units they use. Units implement them; tests substitute memory versions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace records {

// Takes whole records. A file unit ends each with CR LF; a console unit shows
// it by the console line rules (its first character is a control position).
class RecordSink {
 public:
  virtual ~RecordSink() = default;
  virtual void write_record(std::string_view record) = 0;
};

// A stream of input bytes with the end of input already decided: trailing
// Ctrl-Z and NUL bytes, and on the console the Ctrl-Z CR LF line, read as the
// end. get() and peek() may end the run with a READ report (a platform read
// failure, a terminal line that is too long).
class RecordSource {
 public:
  static constexpr int kEnd = -1;

  virtual ~RecordSource() = default;

  // The next byte (0 to 255) without taking it, or kEnd.
  virtual int peek() = 0;
  // The next byte (0 to 255), taken, or kEnd.
  virtual int get() = 0;

  // Bytes that the next get() calls would return one by one with nothing
  // else to decide on the way (no console rule, no end of the input, no
  // failure): a reader may look at them and take them at once. Empty where
  // the source has none to offer that way; get() still serves every byte.
  virtual std::string_view plain_bytes() { return {}; }
  // Takes the first n of them, as n get() calls would. Precondition:
  // n <= plain_bytes().size().
  virtual void take_plain(std::size_t n) { (void)n; }

  // Console line rules around a read; no-ops for a file.
  virtual void before_read() = 0;
  virtual void after_read() = 0;

  // Called before a read fails in the middle of a record. A console line
  // may be longer than what the unit looked at when it began; it is read to
  // its end here, and a Ctrl-Z CR LF there ends the run as the end of the
  // input instead.
  virtual void before_failure() {}

  virtual bool is_console() const = 0;
  // The name a READ report shows: "CON" or the file's name.
  virtual const std::string& name() const = 0;
};

}  // namespace records
