/*
 * Makes marked symbols cross the library boundary: on Windows exported under REPORTLINK_BUILDING,
 * otherwise imported; elsewhere visible despite -fvisibility=hidden.
 */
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
