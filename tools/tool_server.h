// The backend's and the receiving party's commands of vraxeg-tool:
//   open-token      security-body tokens, every field as JSON;
//   receiver-keygen / receiver-key / open-envelope
//                   the SafeExtend receiver: its key pair, its key text,
//                   and the report of an envelope;
//   open-stored     a dynamic-store text, for support;
//   sign / verify / serve
//                   what each signing and encryption method of the kit
//                   returns, computed from the packing configuration.
// Each Add*Commands adds its subcommands to app and one entry per
// subcommand to commands; main runs the entry whose subcommand was given.
// A run returns the exit code (0 success, 1 refusal or mismatch) and
// throws ToolError for a refusal with a message.
#ifndef VRAXEG_TOOLS_TOOL_SERVER_H_
#define VRAXEG_TOOLS_TOOL_SERVER_H_

#include <functional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace vraxeg::tool {

struct ServerCommand {
  CLI::App* command;
  std::function<int()> run;
};

void AddBodyCommands(CLI::App& app, std::vector<ServerCommand>* commands);
void AddReceiverCommands(CLI::App& app, std::vector<ServerCommand>* commands);
void AddVerifyCommands(CLI::App& app, std::vector<ServerCommand>* commands);

// CutIdentifiersAsRecorded turns the IMEI and IMSI texts a device has
// into the texts the library records (and derives its keys from): when
// either is over 31 bytes, both are cut to their first 15.
void CutIdentifiersAsRecorded(std::string* imei, std::string* imsi);

// The help text of the certificate options (a certificate, a signature
// block or a signed package).
extern const char kCertificateSourceHelp[];

}  // namespace vraxeg::tool

#endif  // VRAXEG_TOOLS_TOOL_SERVER_H_
