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

// A field of a function table: a pointer to the function `name`, typed by
// its declaration in the library's header.
#define QV_LOADED_FUNCTION(name) decltype(&::name) name;
// One step of a table's binding (see LoadFunctions): inside `bindAll`, binds
// the field `name` of the table `t` to the library's function of that name.
#define QV_BIND_LOADED_FUNCTION(name) bind(t.name, #name);

// Loads the library of `soname`, with every symbol bound at once, and fills
// `table` from it: `bindAll(table, bind)` calls `bind(field, "name")` for
// each field. Returns &table; null when the library cannot be loaded or
// lacks one of the functions. The library is never closed: it stays loaded
// as long as the process, since threads or state it made may outlive any
// use of it.
template <typename Table, typename BindAll>
const Table* LoadFunctions(const char* soname, Table& table, BindAll bindAll) {
  void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return nullptr;
  bool ok = true;
  bindAll(table, [&](auto& fn, const char* name) {
    void* symbol = dlsym(library, name);
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(symbol);
    ok = ok && symbol != nullptr;
  });
  return ok ? &table : nullptr;
}

}  // namespace fsound

#endif
