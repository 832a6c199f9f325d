#pragma once
// Standard output and standard error of a GUI program. Windows gives a GUI program no console:
// a stream goes to the handle the program inherited when there is one (redirected to a file
// or a pipe), else to the console of the program that started it (a command prompt), attached
// on first use; with neither, what is written is dropped and has_destination() says so. A
// console gets UTF-16 (WriteConsoleW), anything else the program's UTF-8 bytes as they are.
#include <windows.h>

#include <ostream>
#include <streambuf>
#include <string>

namespace kalvor {

// Which standard stream.
enum class StandardStream { Output, Error };

// A stream buffer over a standard handle, written through on every flush and line end.
class StandardStreamBuf final : public std::streambuf {
 public:
  explicit StandardStreamBuf(StandardStream which) : which_(which) {}
  ~StandardStreamBuf() override { sync(); }
  // Whether anything written reaches a file, a pipe or a console.
  bool has_destination();
  // Whether it is a console (a redrawn progress line makes sense).
  bool is_console();

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* text, std::streamsize count) override;
  int sync() override;

 private:
  bool find_handle();
  bool write_all(const std::string& bytes);

  StandardStream which_;
  bool looked_ = false;  // the handle was looked for
  HANDLE handle_ = nullptr;
  bool console_ = false;
  bool failed_ = false;  // a write failed: the stream reports errors from then on
  std::string pending_;
};

// The program's standard output and error.
std::ostream& standard_output();
std::ostream& standard_error();
StandardStreamBuf& standard_output_buffer();
StandardStreamBuf& standard_error_buffer();

// Shows `text` (UTF-8) where a console program would print it: on standard output (or
// standard error for `error`) when that reaches somewhere, else in a message box.
void show_message(const std::string& text, bool error);

}  // namespace kalvor
