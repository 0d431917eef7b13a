// The program's version numbers, written here and nowhere else. The exe's
// version block, its string table and manifest, the start-up journal line,
// CMake's project version and the Windows installer (which reads the exe's
// version block) all take them from this file. Plain preprocessor lines
// only: the resource compiler and CMake read it too.
#pragma once

#define ORLIX_FILE_VERSION_MAJOR 1
#define ORLIX_FILE_VERSION_MINOR 7
#define ORLIX_FILE_VERSION_PATCH 6
#define ORLIX_FILE_VERSION_BUILD 88

#define ORLIX_PRODUCT_VERSION_MAJOR 1
#define ORLIX_PRODUCT_VERSION_MINOR 7
#define ORLIX_PRODUCT_VERSION_PATCH 0
#define ORLIX_PRODUCT_VERSION_BUILD 6

#define ORLIX_VERSION_STRING_(x) #x
#define ORLIX_VERSION_STRING(x) ORLIX_VERSION_STRING_(x)

// "1.7.6.88"
#define ORLIX_FILE_VERSION_TEXT                                                \
  ORLIX_VERSION_STRING(ORLIX_FILE_VERSION_MAJOR)                               \
  "." ORLIX_VERSION_STRING(ORLIX_FILE_VERSION_MINOR) "." ORLIX_VERSION_STRING( \
      ORLIX_FILE_VERSION_PATCH) "." ORLIX_VERSION_STRING(ORLIX_FILE_VERSION_BUILD)

// "1.7.0.6"
#define ORLIX_PRODUCT_VERSION_TEXT                                                \
  ORLIX_VERSION_STRING(ORLIX_PRODUCT_VERSION_MAJOR)                               \
  "." ORLIX_VERSION_STRING(ORLIX_PRODUCT_VERSION_MINOR) "." ORLIX_VERSION_STRING( \
      ORLIX_PRODUCT_VERSION_PATCH) "." ORLIX_VERSION_STRING(ORLIX_PRODUCT_VERSION_BUILD)

// The About box's line names the release without the build number.
#define ORLIX_VERSION_LINE \
  "ORLIX for m410 - Version " ORLIX_VERSION_STRING(ORLIX_FILE_VERSION_MAJOR) "." \
      ORLIX_VERSION_STRING(ORLIX_FILE_VERSION_MINOR) "." ORLIX_VERSION_STRING(   \
          ORLIX_FILE_VERSION_PATCH)
