/* Loads libvarnholtconv.so with dlopen and checks the result codes of its two
 * exports over tables that library_e2e.py prepared in WORKDIR:
 *   good.dbf, many/{a,b}.dbf and many/c.dbf (not a table).
 * usage: library_dlopen_check LIBRARY WORKDIR; exit 0 when every check passes. */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "library/varnholtconv.h"

/* Resolves two exported entry points at run time and calls them in sequence, passing arguments as
   one '#'-separated text or as a counted array. A mismatch is printed and counted, and the run
   goes on; the count decides the exit status. The cases share one source and one target path, so
   later ones run with the target already written. */
typedef int32_t (*ConverterFn)(intptr_t, int, char**);
typedef int32_t (*ConverterStrFn)(intptr_t, const char*);

static int failures = 0;

static void expect(int32_t got, int32_t want, const char* what) {
  if (got != want) {
    fprintf(stderr, "FAIL %s: got %d, expected %d\n", what, (int)got, (int)want);
    ++failures;
  }
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  /* RTLD_NOW resolves undefined functions here, so a missing dependency fails the load instead of
     a later call. */
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 1;
  }
  ConverterFn converter = (ConverterFn)dlsym(lib, "Varnholt_Converter");
  ConverterStrFn converterStr = (ConverterStrFn)dlsym(lib, "Varnholt_ConverterStr");
  if (!converter || !converterStr) {
    fprintf(stderr, "missing export\n");
    return 1;
  }
  const char* w = argv[2];
  char text[4096], source[1024], target[1024], pattern[1024];
  snprintf(source, sizeof source, "%s/good.dbf", w);
  snprintf(target, sizeof target, "%s/out.mdb", w);
  /* The wildcard reaches the library unexpanded, since no shell sees it. */
  snprintf(pattern, sizeof pattern, "%s/many/*.dbf", w);

  snprintf(text, sizeof text, "x#%s#%s#/OVERWRITE=1", source, target);
  expect(converterStr(0, text), VARNHOLT_RESULT_OK, "converts a table");
  expect(access(target, F_OK), 0, "target written");
  /* Repeated and trailing '#' must add no empty elements: this still reads as x, source, target. */
  snprintf(text, sizeof text, "x##%s###%s#", source, target);
  expect(converterStr(0, text), VARNHOLT_RESULT_OK, "runs of separators");
  /* With no leading placeholder, the source path lands in the ignored first place. */
  snprintf(text, sizeof text, "%s#%s", source, target);
  expect(converterStr(0, text), VARNHOLT_RESULT_NO_SOURCE, "first element is not read");
  snprintf(text, sizeof text, "x#%s", source);
  expect(converterStr(0, text), VARNHOLT_RESULT_NO_TARGET, "no target");
  expect(converterStr(0, ""), VARNHOLT_RESULT_NO_SOURCE, "empty text");
  snprintf(text, sizeof text, "x#%s#%s/many.mdb", pattern, w);
  expect(converterStr(0, text), VARNHOLT_RESULT_UNREADABLE_MATCH, "a match that is no table");
  snprintf(text, sizeof text, "x#%s#%s/missing/out.mdb", source, w);
  expect(converterStr(0, text), VARNHOLT_RESULT_FAILED, "a failed conversion");

  /* The count passed below is 4: placeholder, source, target and option, without the closing NULL. */
  char* args[] = {"x", source, target, "/OVERWRITETABLE=1", NULL};
  expect(converter(0, 4, args), VARNHOLT_RESULT_OK, "Varnholt_Converter with argv");
  expect(converter(0, 0, NULL), VARNHOLT_RESULT_NO_SOURCE, "no arguments at all");

  dlclose(lib);
  if (!failures) printf("library checks passed\n");
  return failures ? 1 : 0;
}
