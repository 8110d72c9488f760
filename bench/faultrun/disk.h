// A disk of a fault run's own, for the power cut: an ext4 file system in
// an image file, mounted through a loop device. Cut() takes what the disk
// holds at this instant (the image, without what the kernel still holds in
// its page cache), as a power cut leaves it; Remount() then puts that copy
// in its place, at the same mount point, once nothing uses the disk. Needs
// root and a free loop device (Available()).
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/test_env.h"

namespace zurt::faultrun {

class Disk {
 public:
  static bool Available() { return ::geteuid() == 0 && std::filesystem::exists("/dev/loop-control"); }

  Disk() { ok_ = Run("truncate", {"-s", "3G", image()}) && Run("mkfs.ext4", {"-q", image()}) && Attach(); }
  ~Disk() { Detach(); }
  Disk(const Disk&) = delete;
  Disk& operator=(const Disk&) = delete;

  bool ok() const { return ok_; }
  const std::filesystem::path& path() const { return mount_.path(); }

  // Puts what was written so far on the disk, as an installation finished
  // long before a cut would be.
  bool Sync() { return Run("sync", {"-f", path().string()}); }

  // The disk as it is now, taken aside.
  bool Cut() { return Run("cp", {"--sparse=always", image(), copy()}); }
  // Puts the copy taken by Cut() in place of the disk.
  bool Remount() {
    Detach();
    std::error_code ec;
    std::filesystem::rename(copy(), image(), ec);
    if (ec) std::fprintf(stderr, "the disk's copy cannot be put in place: %s\n", ec.message().c_str());
    return !ec && Attach();
  }

 private:
  std::string image() const { return (dir_.path() / "disk.img").string(); }
  std::string copy() const { return (dir_.path() / "cut.img").string(); }

  bool Attach() {
    test::Outcome o = Outcome("losetup", {"-f", "--show", image()});
    if (o.code != 0) {
      std::fprintf(stderr, "losetup failed: %s%s\n", o.out.c_str(), o.err.c_str());
      return false;
    }
    device_ = o.out.substr(0, o.out.find('\n'));
    return Run("mount", {device_, path().string()});
  }
  void Detach() {
    if (device_.empty()) return;
    if (!Run("umount", {path().string()})) (void)Run("umount", {"-l", path().string()});
    (void)Run("losetup", {"-d", device_}, false);
    device_.clear();
  }

  static test::Outcome Outcome(const std::string& program, std::vector<std::string> args) {
    ProcessSpec spec;
    spec.program = "/usr/bin/env";
    spec.args = {program};
    spec.args.insert(spec.args.end(), args.begin(), args.end());
    return test::RunProgram(spec, std::chrono::seconds(120));
  }
  static bool Run(const std::string& program, std::vector<std::string> args, bool loud = true) {
    test::Outcome o = Outcome(program, std::move(args));
    if (o.code != 0 && loud) std::fprintf(stderr, "%s failed: %s%s\n", program.c_str(), o.out.c_str(), o.err.c_str());
    return o.code == 0;
  }

  test::TempDir dir_{"zt-nemesis-disk"};
  test::TempDir mount_{"zt-nemesis-mnt"};
  std::string device_;
  bool ok_ = false;
};

}  // namespace zurt::faultrun
