// Whether the high-availability service runs here and whether this node is the active one, and the
// library's one way to the system log.
#pragma once

// 1 when the high-availability service runs on this system, else 0. Never fails; may leave the
// marker "/tmp/.ha.not.running" behind when the configuration says no. The markers under /tmp
// count only as root's own files (not links, nobody else may write them, one name).
int HAIsRunning(void);

// 1 when the service runs and this node holds the active role, else 0. Never fails.
int HAIsRoleActive(void);

// Writes one message to the system log (LOG_USER, LOG_PID | LOG_CONS, the program's own name).
void HALog(int priority, const char *format, ...) __attribute__((format(printf, 2, 3)));
