// The system calls behind the Linux file operations, reached through one
// table. The program always runs on the real calls; a test puts wrappers in
// their place to make any one call fail, stop short or be interrupted, and
// checks that the configuration file survives it.
#pragma once

#include <dirent.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/types.h>

struct LinuxSystemCalls {
    int (*open)(const char* path, int flags, mode_t mode);
    ssize_t (*read)(int fd, void* buffer, size_t size);
    ssize_t (*pread)(int fd, void* buffer, size_t size, off_t offset);
    ssize_t (*write)(int fd, const void* buffer, size_t size);
    int (*fsync)(int fd);
    int (*syncFileRange)(int fd, off_t offset, off_t size, unsigned int flags);
    int (*close)(int fd);
    int (*fstat)(int fd, struct stat* info);
    int (*stat)(const char* path, struct stat* info);
    int (*lstat)(const char* path, struct stat* info);
    int (*access)(const char* path, int mode);
    char* (*realpath)(const char* path, char* resolved);
    ssize_t (*readlink)(const char* path, char* buffer, size_t size);
    int (*mkostemp)(char* pattern, int flags);
    int (*fchmod)(int fd, mode_t mode);
    int (*fchown)(int fd, uid_t owner, gid_t group);
    ssize_t (*listxattr)(const char* path, char* names, size_t size);
    ssize_t (*flistxattr)(int fd, char* names, size_t size);
    ssize_t (*getxattr)(const char* path, const char* name, void* value, size_t size);
    int (*fsetxattr)(int fd, const char* name, const void* value, size_t size, int flags);
    int (*fremovexattr)(int fd, const char* name);
    int (*getgroups)(int size, gid_t groups[]);
    int (*rename)(const char* from, const char* to);
    int (*renameat2)(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags);
    int (*unlink)(const char* path);
    DIR* (*opendir)(const char* path);
    struct dirent* (*readdir)(DIR* directory);
    int (*closedir)(DIR* directory);
    int (*flock)(int fd, int operation);
    int (*ioctl)(int fd, unsigned long request, void* argument);
    int (*statx)(int folder, const char* path, int flags, unsigned int mask, struct statx* info);
    int (*capget)(cap_user_header_t header, cap_user_data_t data);
    int (*posixFadvise)(int fd, off_t offset, off_t size, int advice);
    int (*fcntl)(int fd, int command, int argument);
};

// The calls of the C library, as they are.
LinuxSystemCalls RealLinuxSystemCalls();

// The table that the file operations call through; it holds the real calls
// until something is assigned to it.
LinuxSystemCalls& ActiveLinuxSystemCalls();
