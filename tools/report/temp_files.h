// Temporary files of ovimar. A file that is written under a temporary name
// and then renamed into place is named
//
//     .ovimar-tmp.HASH.HOST.PID
//
// beside the file NAME it becomes, where HASH is 16 hex digits of a hash of
// NAME, HOST this machine's host name (characters other than letters,
// digits, '.', '-' and '_' written as '_') and PID the writing process. The
// name is at most about 100 bytes whatever NAME's length, so a name of up
// to NAME_MAX bytes can be written. Earlier versions wrote
// NAME.ovimar-tmp.HOST.PID; such names are recognised too. A later run
// recognises such a file by its name, and removes it only when it is stale:
// written on this host by a process that is no longer running. Runs on other machines (shards sharing one
// checkout over a network file system) and live runs here keep theirs.
#ifndef OVIMAR_TOOLS_REPORT_TEMP_FILES_H
#define OVIMAR_TOOLS_REPORT_TEMP_FILES_H

#include <string>
#include <sys/types.h>

// This machine's host name as it appears in temporary names.
const std::string &temp_host_name();

// The temporary name of NAME (a file name, not a path) for this process.
std::string temp_file_name(const std::string &name);

// What a temporary name says: the host and the PID (and, in the earlier
// form, the final file name; empty otherwise).
struct temp_file_owner {
    std::string final_name, host;
    pid_t pid = 0;
};

// Whether file_name (a file name, not a path) has the form of a temporary
// name, with what it says in *owner (when not null).
bool parse_temp_file_name(const std::string &file_name, temp_file_owner *owner);

// Whether the process pid on this host has ended: kill(pid, 0) finds none,
// or it is a zombie that nobody has reaped yet (its files are as stale).
bool process_has_ended(pid_t pid);

// Whether file_name is a temporary name whose process has ended: written on
// this host, by a process other than this one, that has ended.
bool temp_file_is_stale(const std::string &file_name);

// Removes the stale temporary files directly inside dir (regular files
// only), naming each on standard error. Returns false with a message in
// *error when one cannot be removed; a folder that cannot be read has none.
bool remove_stale_temp_files(const std::string &dir, std::string *error);

#endif
