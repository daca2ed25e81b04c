/* Converter library: converts dBase/FoxPro tables into Access databases with
 * the arguments of the program's command line, headless.
 *
 * Both functions run the whole conversion on the caller's thread and return
 * when every table matched by the source pattern has been converted. Calls do
 * not guard against each other: make one call at a time.
 */
#ifndef VARNHOLTCONV_H
#define VARNHOLTCONV_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. */
#define VARNHOLT_RESULT_OK 0               /* every matched table was converted */
#define VARNHOLT_RESULT_NO_SOURCE 1        /* the arguments name no source table */
#define VARNHOLT_RESULT_NO_TARGET 2        /* the arguments name no target database */
#define VARNHOLT_RESULT_UNREADABLE_MATCH 3 /* a wildcard matched a file that is no table */
/* A conversion failed, a source named without a wildcard could not be opened
 * as a table, or an argument was refused (a path longer than 4,095 bytes);
 * takes precedence over 3. The reason is written to standard error. */
#define VARNHOLT_RESULT_FAILED 4

/* argc/argv as a program receives them: argv[0] stands for the program and is
 * not read. `reserved` is accepted and ignored. */
int32_t Varnholt_Converter(intptr_t reserved, int argc, char** argv);

/* The whole command line in one string, its elements separated by '#'. A run
 * of separators counts as one; the first element stands for the program and is
 * not read. The text is not changed. */
int32_t Varnholt_ConverterStr(intptr_t reserved, const char* text);

#ifdef __cplusplus
}
#endif

#endif /* VARNHOLTCONV_H */
