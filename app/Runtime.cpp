// The C++ runtime's error paths, made small for the program (linked into the executables only, not
// into the tests). The library's own versions carry what a GUI program never shows:
//   - the verbose terminate handler prints the type of an uncaught exception, and brings the
//     whole C++ name demangler along for that (about 46 KB);
//   - the library's exceptions for a misused container or string (length, range, argument)
//     carry a message in a string of the old ABI, which brings a second copy of std::string
//     and its exception classes (about 55 KB).
// Here an uncaught exception ends the process at once, and a misused container throws an
// exception without a message; every catch (...) and catch (const std::exception&) of the
// program still catches it. Out of memory stays std::bad_alloc.
#include <cstdlib>
#include <exception>
#include <functional>
#include <new>
#include <typeinfo>

namespace {

class TLibraryError : public std::exception {
 public:
  const char* what() const noexcept override { return "C++ library error"; }
};

[[noreturn]] void ThrowLibraryError() { throw TLibraryError(); }

}  // namespace

namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx

namespace std {
void __throw_bad_alloc() { throw bad_alloc(); }
void __throw_bad_array_new_length() { throw bad_array_new_length(); }
void __throw_bad_cast() { throw bad_cast(); }
void __throw_bad_typeid() { throw bad_typeid(); }
void __throw_bad_exception() { throw bad_exception(); }
void __throw_logic_error(const char*) { ThrowLibraryError(); }
void __throw_range_error(const char*) { ThrowLibraryError(); }
void __throw_domain_error(const char*) { ThrowLibraryError(); }
void __throw_length_error(const char*) { ThrowLibraryError(); }
void __throw_out_of_range(const char*) { ThrowLibraryError(); }
void __throw_runtime_error(const char*) { ThrowLibraryError(); }
void __throw_overflow_error(const char*) { ThrowLibraryError(); }
void __throw_underflow_error(const char*) { ThrowLibraryError(); }
void __throw_invalid_argument(const char*) { ThrowLibraryError(); }
void __throw_out_of_range_fmt(const char*, ...) { ThrowLibraryError(); }
}  // namespace std
