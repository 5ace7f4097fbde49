// Internal helpers of the HA cluster client library.
#pragma once

#include <syslog.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ha.h"

// Every message of the library starts with its level word, the logging source file and the line;
// the priority always matches the word.
#define HA_LOG_AT(prio, word, fmt, ...)                                                                      \
    HALog((prio), "[HA-%s] %s:%d: " fmt, (word), __FILE_NAME__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

#define HA_ERR(fmt, ...) HA_LOG_AT(LOG_ERR, "ERROR", fmt __VA_OPT__(, ) __VA_ARGS__)
#define HA_WARN(fmt, ...) HA_LOG_AT(LOG_WARNING, "WARN", fmt __VA_OPT__(, ) __VA_ARGS__)
#define HA_NOTICE(fmt, ...) HA_LOG_AT(LOG_NOTICE, "NOTICE", fmt __VA_OPT__(, ) __VA_ARGS__)
#define HA_INFO(fmt, ...) HA_LOG_AT(LOG_INFO, "INFO", fmt __VA_OPT__(, ) __VA_ARGS__)
#define HA_DEBUG(fmt, ...) HA_LOG_AT(LOG_DEBUG, "DEBUG", fmt __VA_OPT__(, ) __VA_ARGS__)

// A failed parameter check: the text of EINVAL.
#define HA_LOG_BAD_ARG() HA_LOG_AT(LOG_ERR, "ERROR", "%s", std::strerror(EINVAL))

// Records a failure with the recording source's own file name and line.
#define HA_ERR_SET(code) VLIBCErrSet((code), __FILE_NAME__, __LINE__)

namespace ha {

// The key="value" line format this library writes into its key=value files: the configuration file,
// its cache and the status file.
inline constexpr const char *kszConfLineFormat = "%s=\"%s\"\n";

} // namespace ha
