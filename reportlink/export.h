// REPORTLINK_API marks what the library exports: on Windows dllexport while
// ReportLink.dll is built and dllimport for the programs that use it, on
// other systems default visibility (the library hides everything else).
#pragma once

#if defined(_WIN32)
#if defined(REPORTLINK_BUILDING)
#define REPORTLINK_API __declspec(dllexport)
#else
#define REPORTLINK_API __declspec(dllimport)
#endif
#else
#define REPORTLINK_API __attribute__((visibility("default")))
#endif
