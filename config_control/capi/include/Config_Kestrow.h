/* The configuration control's C entry (libConfig_Kestrow.so), for a host
 * program written in any language. The control edits the registry file that
 * ORVANE_REGISTRY names (else /etc/orvane/registry.reg), as the driver reads
 * it. Texts in and out are UTF-8. Every call comes from one thread: the one
 * that created the first control; with no Qt application in the process the
 * library makes one on it. No C++ exception leaves these functions. */
#ifndef CONFIG_KESTROW_H
#define CONFIG_KESTROW_H

#ifdef __cplusplus
extern "C" {
#endif

/* A control in the window parent_window (an X11 window id), or in its own
 * top-level window for 0. NULL on failure (no display, unreadable registry
 * file). */
void *kestrow_config_create(unsigned long parent_window);
/* The host's parameter document: sets the form up and loads the settings.
 * *info_xml gets the answer document (free it with kestrow_config_free;
 * NULL when it could not be made). 1 when its Result is True, else 0. */
int kestrow_config_command(void *control, const char *command_xml, char **info_xml);
/* Writes the settings: 1 on success, 0 on failure. Shows no message. */
int kestrow_config_save(void *control);
/* 1 when the settings were changed since they were loaded or saved, else 0. */
int kestrow_config_is_changed(void *control);
/* Runs the Qt event loop for that many milliseconds, for hosts without one.
 * 1 when it ran, 0 without a control. */
int kestrow_config_process_events(int milliseconds);
void kestrow_config_free(char *text);
void kestrow_config_destroy(void *control);

#ifdef __cplusplus
}
#endif

#endif
