/* A host of the configuration control as a program in another language
 * would be: C only, the library opened at run time by its file name, the
 * entries found by name. Exit code 0 when every check holds; each failed
 * check is printed. Usage: capi_host LIBRARY */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* The entries are loaded as untyped addresses, so these types must be kept equal to the library's
   functions by hand; the compiler cannot notice a difference. */
typedef void *(*create_fn)(unsigned long);
typedef int (*command_fn)(void *, const char *, char **);
typedef int (*control_fn)(void *);
typedef int (*events_fn)(int);
typedef void (*free_fn)(char *);
typedef void (*destroy_fn)(void *);

static int failures = 0;

/* Goes on after a failure so that one run can list several failed checks; main turns the count
   into the exit code. */
static void check(int ok, const char *what) {
  if (!ok) {
    fprintf(stderr, "FAILED: %s\n", what);
    ++failures;
  }
}

static void write_file(const char *path, const char *text) {
  FILE *f = fopen(path, "wb");
  if (f) {
    fputs(text, f);
    fclose(f);
  }
}

/* The result lies in one static buffer and holds only until the next call, so it must be used at
   once. A missing file reads as empty, and content past 65535 bytes is cut. */
static char *read_file(const char *path) {
  static char buffer[65536];
  FILE *f = fopen(path, "rb");
  size_t n = 0;
  if (f) {
    n = fread(buffer, 1, sizeof buffer - 1, f);
    fclose(f);
  }
  buffer[n] = 0;
  return buffer;
}

static const char *const kDocument =
    "<Params><ProgramPath>/opt/orvane/</ProgramPath><UserName>admin</UserName><UserRights>1</UserRights>"
    "<FontSize>9</FontSize><MainFormHandle>0</MainFormHandle></Params>";

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: capi_host LIBRARY\n");
    return 2;
  }
  /* Has to be a writable array: mkdtemp puts the final name over the X characters. */
  char dir[] = "/tmp/kestrow_capi_XXXXXX";
  if (!mkdtemp(dir)) return 2;
  char registry[512], broken[512];
  snprintf(registry, sizeof registry, "%s/kestrow.reg", dir);
  snprintf(broken, sizeof broken, "%s/broken.reg", dir);
  /* The port has no CorrectSignalTimeInDays; a later check expects the control to add it while
     loading. */
  write_file(registry,
             "Windows Registry Editor Version 5.00\r\n\r\n"
             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORVANE!\\Drivers\\Kestrow]\r\n\"Name\"=\"Brama\"\r\n\r\n"
             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORVANE!\\Drivers\\Kestrow\\Port1]\r\n\"Port\"=dword:00001f90\r\n"
             "\"InactivityMessageTimeout\"=dword:0000003c\r\n\"MaxReceiveSignals\"=dword:00000064\r\n");
  write_file(broken, "not a registry file\r\n");
  /* The last argument 0 keeps a platform that the caller has already chosen; otherwise Qt runs
     without a display. It has to be set before the library starts Qt. */
  setenv("QT_QPA_PLATFORM", "offscreen", 0);

  void *library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    fprintf(stderr, "cannot open %s: %s\n", argv[1], dlerror());
    return 2;
  }
  /* ISO C defines no conversion from void * to a function pointer, so each address is stored
     through a cast of the variable's own address, the usual form for dlsym. */
  create_fn create;
  *(void **)(&create) = dlsym(library, "kestrow_config_create");
  command_fn command;
  *(void **)(&command) = dlsym(library, "kestrow_config_command");
  control_fn save;
  *(void **)(&save) = dlsym(library, "kestrow_config_save");
  control_fn is_changed;
  *(void **)(&is_changed) = dlsym(library, "kestrow_config_is_changed");
  events_fn process_events;
  *(void **)(&process_events) = dlsym(library, "kestrow_config_process_events");
  free_fn free_text;
  *(void **)(&free_text) = dlsym(library, "kestrow_config_free");
  destroy_fn destroy;
  *(void **)(&destroy) = dlsym(library, "kestrow_config_destroy");
  check(create && command && save && is_changed && process_events && free_text && destroy,
        "every entry exported");
  /* Stops here because a missing entry would be called through a null pointer below. */
  if (failures) return 1;

  setenv("ORVANE_REGISTRY", broken, 1);
  check(create(0) == NULL, "an unreadable registry file gives no control");

  setenv("ORVANE_REGISTRY", registry, 1);
  void *control = create(0);
  check(control != NULL, "create");
  if (!control) return 1;
  /* The answer belongs to the caller and goes back through the library's own entry, not free(), as
     a library may use a different allocator from its host. */
  char *info = NULL;
  check(command(control, kDocument, &info) == 1, "Command with a valid document gives 1");
  check(info && strcmp(info, "<?xml version=\"1.0\"?><Data><Result>True</Result></Data>") == 0,
        "answer True");
  free_text(info);
  check(is_changed(control) == 0, "IsChanged is 0 right after Command");
  check(strstr(read_file(registry), "\"CorrectSignalTimeInDays\"=dword:0000001e") != NULL,
        "loading wrote the missing defaults");
  check(process_events(20) == 1, "events run");

  /* Cleared because the old answer has been freed; if the next call set none, the check would see
     null rather than a stale address. */
  info = NULL;
  check(command(
            control,
            "<P><ProgramPath/><UserName/><UserRights/><FontSize/><MainFormHandle>False</MainFormHandle></P>",
            &info) == 0,
        "Command with a non-numeric MainFormHandle gives 0");
  check(info && strstr(info, "<Result>False</Result>") != NULL, "answer False");
  free_text(info);
  check(command(control, kDocument, NULL) == 1, "Command without an answer pointer");

  check(save(control) == 1, "Save gives 1");
  check(strstr(read_file(registry), "\"Name\"=\"Brama\"") != NULL, "the name is kept");
  check(
      strstr(read_file(registry), "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORVANE!\\Drivers\\Kestrow\\Port1]") != NULL,
      "the port is kept");
  /* info still holds an address here, that of the freed answer, so the test for NULL shows that
     the failed call overwrites it. */
  check(save(NULL) == 0 && is_changed(NULL) == 0 && command(NULL, kDocument, &info) == 0 && info == NULL,
        "a null control fails");
  destroy(control);

  unlink(registry);
  unlink(broken);
  char lock[600];
  /* rmdir removes only an empty directory, so a lock file beside the registry file has to go
     first. */
  snprintf(lock, sizeof lock, "%s.lock", registry);
  unlink(lock);
  rmdir(dir);
  if (failures == 0) printf("all checks passed\n");
  return failures ? 1 : 0;
}
