// Descriptors whose open file description holds locks of this process (the
// readers' lock, the writer lock and its waiting writer's byte, the pending
// writer's byte, record and database lock owners): a child forked without an
// exec shares those descriptions, so their locks would outlive this process
// while the child lives. The child gets a description of its own of each.
#pragma once

namespace tolma {

// Notes fd before a lock is set through it; each note is given up by one
// ForgetLockDescriptor (before or as fd is closed). A note that finds no room
// (more than a thousand at once) leaves fd to be shared with a child.
void NoteLockDescriptor(int fd) noexcept;
void ForgetLockDescriptor(int fd) noexcept;
// fd (-1 as it is) once noted: for a descriptor just opened.
int NotedLockDescriptor(int fd) noexcept;
// Forgets and closes fd (-1 ignored): its locks go with it.
void CloseLockDescriptor(int fd) noexcept;

// In a forked child (pthread_atfork, async-signal-safe): each noted
// descriptor is made a new description of its file, opened again through
// /proc/self/fd with the same access mode and close-on-exec flag; so the
// child holds none of the parent's locks, and the parent's stay. Where the
// file cannot be opened again (no /proc, as in a chroot), the descriptor is
// made a descriptor of the root folder: the child's reads and writes through
// it fail, and its number is not given to another file. Called by the
// handler this unit registers; exposed for the tests.
void RenewLockDescriptorsInChild() noexcept;

}  // namespace tolma
