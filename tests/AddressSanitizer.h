#pragma once

// VOSTREL_ASAN is defined where this translation unit is built with AddressSanitizer, in clang's
// or GCC's spelling.
#if defined (__has_feature)
 #if __has_feature (address_sanitizer)
  #define VOSTREL_ASAN 1
 #endif
#endif

#if ! defined (VOSTREL_ASAN) && defined (__SANITIZE_ADDRESS__)
 #define VOSTREL_ASAN 1
#endif
