#ifndef TQC_API_H
#define TQC_API_H

// Everything in the libraries is hidden unless marked: entry points and the
// framework's public classes and functions are the only exports.
#ifdef _WIN32
#define TQC_API __declspec(dllexport)
#else
#define TQC_API __attribute__((visibility("default")))
#endif

#endif
