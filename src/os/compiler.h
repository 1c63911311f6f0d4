// Compiler helpers shared by every layer.
#pragma once

// printf-style checking of a function's format argument; mingw builds use the
// C99 formatting of the mingw runtime (__USE_MINGW_ANSI_STDIO).
#if defined(__MINGW32__)
#define VORDA_PRINTF(format_index, first_arg) \
  __attribute__((format(gnu_printf, format_index, first_arg)))
#else
#define VORDA_PRINTF(format_index, first_arg) \
  __attribute__((format(printf, format_index, first_arg)))
#endif
