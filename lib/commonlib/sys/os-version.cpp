/*
 * Builds the one-line system description for the log. GetOSVersion fills a record from uname and
 * hands it to FormatOsVersion, which either joins the kernel's own words or, for a record without
 * a system name, lets WindowsName choose the product and edition. WindowsName decides by version
 * number first, then by product type, edition number or suite bits. No state is kept between
 * calls.
 */
#include "commonlib/sys/os-version.h"

#include <sys/utsname.h>

#include <exception>
#include <utility>

#include "commonlib/str.h"
#include "platform/base/codepage.h"

namespace ob {

namespace {

// Edition numbers and their words, searched from the top by WindowsName, which stops at the first
// match. A number without a row, such as 0x39 or 0x41, adds no text. The words go into the log
// line exactly as they stand, spacing included, and the tests compare some of them letter by
// letter.
constexpr std::pair<std::uint32_t, const char*> kEditions[] = {
    {0x00, "An unknown product"},
    {0x01, "Ultimate"},
    {0x02, "Home Basic"},
    {0x03, "Home Premium"},
    {0x04, "Enterprise"},
    {0x05, "Home Basic N"},
    {0x06, "Business"},
    {0x07, "Server Standard"},
    {0x08, "Server Datacenter(full installation)"},
    {0x09, "Windows Small Business Server"},
    {0x0A, "Server Enterprise(full installation)"},
    {0x0B, "Starter"},
    {0x0C, "Server Datacenter(core installation)"},
    {0x0D, "Server Standard(core installation)"},
    {0x0E, "Server Enterprise(core installation)"},
    {0x0F, "Server Enterprise for Itanium - based Systems"},
    {0x10, "Business N"},
    {0x11, "Web Server(full installation)"},
    {0x12, "HPC Edition"},
    {0x13, "Windows Storage Server 2008 R2 Essentials"},
    {0x14, "Storage Server Express"},
    {0x15, "Storage Server Standard"},
    {0x16, "Storage Server Workgroup"},
    {0x17, "Storage Server Enterprise"},
    {0x18, "Windows Server 2008 for Windows Essential Server Solutions"},
    {0x19, "Small Business Server Premium"},
    {0x1A, "Home Premium N"},
    {0x1B, "Enterprise N"},
    {0x1C, "Ultimate N"},
    {0x1D, "Web Server(core installation)"},
    {0x1E, "Windows Essential Business Server Management Server"},
    {0x1F, "Windows Essential Business Server Security Server"},
    {0x20, "Windows Essential Business Server Messaging Server"},
    {0x21, "Server Foundation"},
    {0x22, "Windows Home Server 2011"},
    {0x23, "Windows Server 2008 without Hyper - V for Windows Essential Server Solutions"},
    {0x24, "Server Standard without Hyper-V"},
    {0x25, "Server Datacenter without Hyper-V(full installation)"},
    {0x26, "Server Enterprise without Hyper-V(full installation)"},
    {0x27, "Server Datacenter without Hyper-V(core installation)"},
    {0x28, "Server Standard without Hyper-V(core installation)"},
    {0x29, "Server Enterprise without Hyper-V(core installation)"},
    {0x2A, "Microsoft Hyper-V Server"},
    {0x2B, "Storage Server Express(core installation)"},
    {0x2C, "Storage Server Standard(core installation)"},
    {0x2D, "Storage Server Workgroup(core installation)"},
    {0x2E, "Storage Server Enterprise(core installation)"},
    {0x2F, "Starter N"},
    {0x30, "Professional"},
    {0x31, "Professional N"},
    {0x32, "Windows Small Business Server 2011 Essentials"},
    {0x33, "Server For SB Solutions"},
    {0x34, "Server Solutions Premium"},
    {0x35, "Server Solutions Premium(core installation)"},
    {0x36, "Server For SB Solutions EM"},
    {0x37, "Server For SB Solutions EM"},
    {0x38, "Windows MultiPoint Server"},
    {0x3B, "Windows Essential Server Solution Management"},
    {0x3C, "Windows Essential Server Solution Additional"},
    {0x3D, "Windows Essential Server Solution Management SVC"},
    {0x3E, "Windows Essential Server Solution Additional SVC"},
    {0x3F, "Small Business Server Premium(core installation)"},
    {0x40, "Server Hyper Core V"},
    {0x42, "Not supported"},
    {0x43, "Not supported"},
    {0x44, "Not supported"},
    {0x45, "Not supported"},
    {0x46, "Enterprise E"},
    {0x47, "Not supported"},
    {0x48, "Enterprise(evaluation installation)"},
    {0x4C, "Windows MultiPoint Server Standard(full installation)"},
    {0x4D, "Windows MultiPoint Server Premium(full installation)"},
    {0x4F, "Server Standard(evaluation installation)"},
    {0x50, "Server Datacenter(evaluation installation)"},
    {0x54, "Enterprise N(evaluation installation)"},
    {0x5F, "Storage Server Workgroup(evaluation installation)"},
    {0x60, "Storage Server Standard(evaluation installation)"},
    {0x62, "Home N"},
    {0x63, "Home China"},
    {0x64, "Home Single Language"},
    {0x65, "Home"},
    {0x67, "Professional with Media Center"},
    {0x68, "Mobile"},
    {0x79, "Education"},
    {0x7A, "Education N"},
    {0x85, "Mobile Enterprise"}
};

constexpr std::uint16_t kArchAmd64 = 9;
constexpr std::uint16_t kArchItanium = 6;

// Joins the product name and then the edition. Versions 10 and 6 take the edition from the table,
// version 5 works it out from the suite bits, and any other major version gives an empty text.
// Product names that an edition follows carry their own separator at the end, so "Windows 7 " and
// "Professional" join without further work.
std::string WindowsName(const COsVersionRecord& r) {
  // Every product type other than 1 is treated as a server.
  const bool workstation = r.productType == 1;
  std::string text;
  if (r.major == 10) {
    text += workstation ? "Windows 10 " : "Windows Server 2016 ";
  } else if (r.major == 6) {
    // The row is the minor version, the column 0 for a workstation and 1 for a server. Version 6.3
    // with product type 3 takes row 3, column 1: "Windows Server 2012 R2 ".
    static const char* const kNames[][2] = {{"Windows Vista ", "Windows Server 2008 "},
                                            {"Windows 7 ", "Windows Server 2008 R2 "},
                                            {"Windows 8 ", "Windows Server 2012 "},
                                            {"Windows 8.1 ", "Windows Server 2012 R2 "}};
    // Keeps the index inside the four rows. Version 6.4 gets no product name but still its
    // edition, as in "Microsoft Professional (build 6.4.9800), 64-bit".
    if (r.minor <= 3) text += kNames[r.minor][workstation ? 0 : 1];
  }
  // The last test asks whether an edition is present, not whether it is nonzero: a present 0 is
  // looked up and gives "An unknown product".
  if ((r.major == 10 || r.major == 6) && r.edition) {
    for (const auto& [type, name] : kEditions) {
      if (type == *r.edition) {
        text += name;
        break;
      }
    }
  }
  if (r.major == 5) {
    if (r.minor == 2) {
      // The first match wins, so the order matters: a record with serverR2 set is named R2 even
      // when bit 0x2000 is set too.
      if (r.serverR2) {
        text += "Windows Server 2003 R2, ";
      } else if (r.suiteMask & 0x2000) {
        text += "Windows Storage Server 2003";
      } else if (r.suiteMask & 0x8000) {
        text += "Windows Home Server";
      } else if (workstation && r.architecture == kArchAmd64) {
        text += "Windows XP Professional x64 Edition";
      } else {
        text += "Windows Server 2003, ";
      }
      if (!workstation) {
        if (r.architecture == kArchItanium) {
          // Bit 0x80 is tested before 0x2 here and in the branches below, so a mask of 0x82 gives
          // the Datacenter text and not the Enterprise one.
          if (r.suiteMask & 0x80) {
            text += "Datacenter Edition for Itanium-based Systems";
          } else if (r.suiteMask & 0x2) {
            text += "Enterprise Edition for Itanium-based Systems";
          }
        } else if (r.architecture == kArchAmd64) {
          text += r.suiteMask & 0x80  ? "Datacenter x64 Edition"
                  : r.suiteMask & 0x2 ? "Enterprise x64 Edition"
                                      : "Standard x64 Edition";
        } else {
          // Again the first bit found decides: 0x4080 gives "Compute Cluster Edition", and 0x402
          // gives "Enterprise Edition" because 0x2 is tested before 0x400.
          text += r.suiteMask & 0x4000  ? "Compute Cluster Edition"
                  : r.suiteMask & 0x80  ? "Datacenter Edition"
                  : r.suiteMask & 0x2   ? "Enterprise Edition"
                  : r.suiteMask & 0x400 ? "Web Edition"
                                        : "Standard Edition";
        }
      }
    } else if (r.minor == 1) {
      // The std::string is needed because two character pointers cannot be added, and the brackets
      // because + binds tighter than the choice.
      text += std::string("Windows XP ") + (r.suiteMask & 0x200 ? "Home Edition" : "Professional");
    } else if (r.minor == 0) {
      text += "Windows 2000 ";
      // The product type is looked at first, so the suite bits have no effect on a workstation.
      text += workstation ? "Professional"
              : r.suiteMask & 0x80 ? "Datacenter Server"
              : r.suiteMask & 0x2  ? "Advanced Server"
                                   : "Server";
    }
  }
  return text;
}

}  // namespace

// A record holding "Linux", "r1" and "x86_64" gives "Linux r1 (x86_64)"; without a machine the
// brackets are left out too. A Windows record gives the name, the service pack if there is one,
// the build and, from version 6 on, the word size.
std::string FormatOsVersion(const COsVersionRecord& r) {
  try {
    if (!r.systemName.empty()) {
      std::string text = r.systemName + " " + r.release;
      if (!r.machine.empty()) text += " (" + r.machine + ")";
      return text;
    }
    std::string text = "Microsoft " + WindowsName(r);
    // The space belongs to the service pack, so a record without one gets no extra gap before the
    // build.
    if (!r.servicePack.empty()) text += " " + ob_str::ToNarrow(r.servicePack, CP_ACP);
    text += " (build " + std::to_string(r.major) + "." + std::to_string(r.minor) + "." + std::to_string(r.build) + ")";
    // Older versions end after the build, as in "(build 5.1.2600)".
    if (r.major >= 6) text += r.architecture == kArchAmd64 ? ", 64-bit" : ", 32-bit";
    return text;
  } catch (const std::exception&) {
    // A failed text conversion or allocation ends here, so the caller gets a text it can log
    // instead of an exception.
    return "Unavailable";
  }
}

std::string GetOSVersion() {
  struct utsname name {};
  if (::uname(&name) != 0) return "Unavailable";
  COsVersionRecord record;
  // A name that is not empty is what makes FormatOsVersion pass over the Windows fields, which
  // keep their defaults here.
  record.systemName = name.sysname;
  record.release = name.release;
  record.machine = name.machine;
  return FormatOsVersion(record);
}

}  // namespace ob
