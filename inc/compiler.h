// Compiler-specific annotations, kept out of the interfaces that use them.
#pragma once

// Lets the compiler check a printf-style format against its arguments. The
// Windows build formats with the C99 printf of its runtime, hence gnu_printf.
#if defined(__GNUC__)
#define QUILLO_PRINTF_FORMAT(format_index, first_arg) __attribute__((format(gnu_printf, format_index, first_arg)))
#else
#define QUILLO_PRINTF_FORMAT(format_index, first_arg)
#endif
