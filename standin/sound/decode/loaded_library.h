/*
 * Libraries the stand-in loads when it first needs them rather than when it
 * is itself loaded: the dynamic linker's work for a library that a session
 * never uses (libsoxr and the OpenMP runtime it brings, the Ogg decoders,
 * SDL) is start-up time spent for nothing. Their headers give the types at
 * compile time; the functions are looked up here, into a table of pointers
 * that each user keeps.
 */
#ifndef QV_STANDIN_SOUND_DECODE_LOADED_LIBRARY_H
#define QV_STANDIN_SOUND_DECODE_LOADED_LIBRARY_H

#include <dlfcn.h>

#include <type_traits>

namespace fsound {

// A function table: the struct `Table`, with a pointer to each function of
// `LIST` (an X-macro list of the functions' names), typed by its declaration
// in the library's header, and the `soname` of the library they are in.
#define QV_FUNCTION_TABLE(Table, soname, LIST)     \
  struct Table {                                   \
    static constexpr const char* kSoname = soname; \
    LIST(QV_TABLE_FIELD)                           \
    template <typename Bind>                       \
    void BindAll(Bind bind) {                      \
      LIST(QV_BIND_TABLE_FIELD)                    \
    }                                              \
  }
// `name` is a declared name here, which parentheses would not allow.
#define QV_TABLE_FIELD(name) decltype(&::name) name;  // NOLINT(bugprone-macro-parentheses)
#define QV_BIND_TABLE_FIELD(name) bind(name, #name);

// The function table `Table` (QV_FUNCTION_TABLE) filled from its library,
// which is loaded (with every symbol bound at once) the first time the table
// is asked for. Null when the library cannot be loaded or lacks one of the
// functions. The library is never closed: it stays loaded as long as the
// process, since threads or state it made may outlive any use of it.
template <typename Table>
const Table* LoadedFunctions() {
  static Table table;
  static const Table* loaded = []() -> const Table* {
    void* library = dlopen(Table::kSoname, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    bool ok = true;
    table.BindAll([&](auto& fn, const char* name) {
      void* symbol = dlsym(library, name);
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(symbol);
      ok = ok && symbol != nullptr;
    });
    return ok ? &table : nullptr;
  }();
  return loaded;
}

}  // namespace fsound

#endif
