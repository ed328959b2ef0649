#include "cli/cli_app.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <CLI/CLI.hpp>

#include "app/core/diagnostic_log.h"
#include "app/core/errors.h"
#include "app/core/file_io.h"
#include "app/core/settings.h"
#include "app/core/text_format.h"
#include "app/telemetry/telemetry.h"
#include "app/version.h"
#include "cli/cli_host.h"
#include "cli/demo_media.h"
#include "export/output_name.h"
#include "media/media_facts.h"
#include "pipeline/generation_job.h"
#include "pipeline/media_inputs.h"

namespace kestrun {

namespace fs = std::filesystem;

namespace {

// A command-line input that is refused before any job starts.
struct UsageError {
  // Shown to the user as it stands, after the "kestrun-cli: " that run_cli puts in front.
  std::string message;
};

// "--report -": the report goes to standard output, the log to standard error.
constexpr std::string_view kStandardOutput = "-";

// An absent report means none is written; an absent folder leaves the choice of place to the job.
// The demo command fills in out_dir itself before it runs.
struct CommonOptions {
  std::optional<std::string> report;
  std::optional<std::string> out_dir;
  bool verbose = false;
};

// The song and clips stay here as typed; run_generate stores their absolute and expanded forms in
// `settings`. An empty segment means the whole song.
struct GenerateOptions {
  GenerationSettings settings;
  std::string song;
  std::vector<std::string> clips;
  std::vector<double> segment;
};

// The help text, which the manual page is also made from: a switch and its
// negation read "--unique, --no-unique", without the parser's "{false}".
class HelpFormatter : public CLI::Formatter {
 public:
  std::string make_option_name(const CLI::Option* option, bool is_positional) const override {
    const std::string names = CLI::Formatter::make_option_name(option, is_positional);
    std::string shown;
    for (std::size_t at = 0; at < names.size(); ++at) {
      if (names[at] == '{') {
        const auto end = names.find('}', at);
        if (end != std::string::npos) {
          at = end;
          continue;
        }
      }
      shown += names[at];
      if (names[at] == ',') shown += ' ';
    }
    return shown;
  }
};

// In CLI11 an empty result accepts the value and any other text is the error. The list is captured
// by copy because the validator lives on in the option after this call. The comparison is exact,
// so case matters.
CLI::Validator choice_validator(const std::vector<std::string>& allowed) {
  return CLI::Validator(
      [allowed](std::string& value) -> std::string {
        for (const auto& choice : allowed) {
          if (value == choice) return {};
        }
        return fmt::format("\"{}\" is not allowed; choose one of {}", value, fmt::join(allowed, ", "));
      },
      "");
}

CLI::Validator range_validator(RealRange range) {
  return CLI::Validator(
      [range](std::string& value) -> std::string {
        const auto parsed = parse_real(value);
        // Both ends of the range are allowed. The finite test is needed for NaN, which compares
        // false with both bounds and would otherwise pass.
        if (!parsed || !std::isfinite(*parsed) || *parsed < range.min || *parsed > range.max) {
          return fmt::format("\"{}\" is not allowed; give a number from {} to {}", value, range.min,
                             range.max);
        }
        return {};
      },
      "");
}

std::string on_off(bool value) { return value ? "on" : "off"; }

std::string option_name(const SettingDescriptor& setting) { return fmt::format("--{}", setting.option); }

void add_choice(CLI::App& cmd, const SettingDescriptor& setting, GenerationSettings& s) {
  const auto allowed = choice_keys(setting);
  cmd.add_option_function<std::string>(
         option_name(setting), [&setting, &s](const std::string& key) { setting.choice.set(s, key); },
         fmt::format("{} (default: {}; one of {})", setting.option_help, setting.choice.key(s),
                     fmt::join(allowed, ", ")))
      ->check(choice_validator(allowed))
      ->type_name("TEXT");
}

void add_real(CLI::App& cmd, const SettingDescriptor& setting, GenerationSettings& s) {
  double& target = s.*setting.real;
  const RealRange range = setting.range;
  cmd.add_option(option_name(setting), target,
                 fmt::format("{} (default: {}; {} to {})", setting.option_help, target, range.min, range.max))
      ->check(range_validator(range))
      ->type_name("NUMBER");
}

void add_optional_real(CLI::App& cmd, const SettingDescriptor& setting, GenerationSettings& s) {
  std::optional<double>& target = s.*setting.optional_real;
  cmd.add_option_function<double>(
         option_name(setting), [&target](double value) { target = value; },
         fmt::format("{} (default: none; {} to {})", setting.option_help, setting.range.min,
                     setting.range.max))
      ->check(range_validator(setting.range))
      ->type_name("NUMBER");
}

void add_switch(CLI::App& cmd, const SettingDescriptor& setting, GenerationSettings& s) {
  bool& target = s.*setting.boolean;
  cmd.add_flag(fmt::format("--{},!--no-{}", setting.option, setting.option), target,
               fmt::format("{} (default: {})", setting.option_help, on_off(target)));
}

// One option for each setting a user picks; the song, the clips and the
// segment have options of their own.
void add_setting_options(CLI::App& cmd, GenerationSettings& s) {
  for (const auto& setting : SETTINGS) {
    if (setting.group == SettingGroup::none) continue;
    switch (setting.kind) {
      case SettingKind::choice:
        add_choice(cmd, setting, s);
        break;
      case SettingKind::real:
        add_real(cmd, setting, s);
        break;
      case SettingKind::optional_real:
        add_optional_real(cmd, setting, s);
        break;
      case SettingKind::boolean:
        add_switch(cmd, setting, s);
        break;
      case SettingKind::path:
      case SettingKind::path_list:
        break;
    }
  }
}

void add_common_options(CLI::App& cmd, CommonOptions& common) {
  cmd.add_option("--report", common.report,
                 "Write the job's working data as JSON to this file, or to standard output for \"-\" "
                 "(the log then goes to standard error) (default: none)")
      ->type_name("FILE");
  cmd.add_option("--out-dir", common.out_dir,
                 "Folder for the timeline instead of the automatic choice (default: automatic)")
      ->type_name("DIR");
  cmd.add_flag("--verbose", common.verbose, "Show the diagnostic log on standard error (default: off)");
}

// Paths as the window has them: absolute, so the same song gives the same
// edit from whatever folder the command is run.
std::string full_path(const std::string& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  // The normal form is worked out from the text alone, without following links: "clips/../a.wav"
  // run in /work becomes /work/a.wav. If no absolute path can be formed, the path stays as typed.
  return ec ? path : absolute.lexically_normal().string();
}

struct GivenPath {
  std::string_view option;
  std::string path;
};

// A relative path is found from the working folder. When that folder was
// deleted (or moved away) after the shell entered it, nothing can be found
// from it, and the job would fail only at its end: this says so at once.
void check_working_folder(const std::vector<GivenPath>& given) {
  const auto relative = std::find_if(given.begin(), given.end(), [](const GivenPath& p) {
    return !p.path.empty() && fs::path(p.path).is_relative();
  });
  if (relative == given.end()) return;
  std::error_code ec;
  const fs::path working_folder = fs::current_path(ec);
  if (!ec && !working_folder.empty()) return;
  const std::string why = ec == std::errc::no_such_file_or_directory
                              ? "no longer exists (it was deleted or moved)"
                              : "cannot be read (" + ec.message() + ")";
  throw UsageError{fmt::format(
      "{}: \"{}\" cannot be found: the working folder {}; run kestrun-cli from an existing folder, or give "
      "full paths",
      relative->option, relative->path, why)};
}

void check_song(const std::string& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (!fs::exists(status)) throw UsageError{fmt::format("--song: \"{}\" does not exist", path)};
  // Comes before the open below, because opening a folder as a stream can succeed on Linux and
  // would then hide the mistake.
  if (!fs::is_regular_file(status)) throw UsageError{fmt::format("--song: \"{}\" is not a file", path)};
  // Opening the file is the test for read permission; nothing is read from it, and it closes when
  // the function returns.
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    throw UsageError{fmt::format("--song: \"{}\" cannot be read: {}", path, std::strerror(errno))};
  }
  // A size that cannot be read is not taken for an empty file.
  if (fs::file_size(path, ec) == 0 && !ec)
    throw UsageError{fmt::format("--song: \"{}\" is empty (0 bytes)", path)};
}

// Each input stands for its clips by the rule the window's drops follow too;
// a path that stands for no clip is refused.
std::vector<std::string> expand_clips(const std::vector<std::string>& inputs) {
  const FolderAccess folders = system_folder_access();
  std::vector<std::string> clips;
  for (const auto& input : inputs) {
    const std::string path = full_path(input);
    std::error_code ec;
    if (!fs::exists(path, ec)) throw UsageError{fmt::format("--clips: \"{}\" does not exist", input)};
    if (clip_input_kind(path, folders) == ClipInputKind::other) {
      throw UsageError{fmt::format(
          "--clips: \"{}\" is not a video clip; clips are .mov, .mp4, .mkv or .m4v files", input)};
    }
    std::vector<std::string> entries;
    try {
      entries = clips_of_input(path, folders);
    } catch (const fs::filesystem_error& error) {
      throw UsageError{
          fmt::format("--clips: the folder \"{}\" cannot be listed: {}", input, error.code().message())};
    }
    // A folder given for its clips that holds none would quietly turn the
    // job into beat detection only.
    if (entries.empty()) {
      throw UsageError{fmt::format(
          "--clips: the folder \"{}\" holds no video clips (.mov, .mp4, .mkv or .m4v files; subfolders are "
          "not searched)",
          input)};
    }
    clips.insert(clips.end(), entries.begin(), entries.end());
  }
  return clips;
}

// `option` is the name put at the head of the message, so that --report and --out-dir can share
// these checks.
void check_writable_folder(const std::string& option, const fs::path& folder) {
  std::error_code ec;
  const auto status = fs::status(folder, ec);
  if (!fs::exists(status)) {
    throw UsageError{fmt::format("{}: the folder \"{}\" does not exist", option, folder.string())};
  }
  if (!fs::is_directory(status)) {
    throw UsageError{fmt::format("{}: \"{}\" is not a folder", option, folder.string())};
  }
  // Making a file in a folder takes both write and search permission, hence the two flags.
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    throw UsageError{fmt::format("{}: the folder \"{}\" is not writable", option, folder.string())};
  }
}

// True when both paths name the same existing file, however they are spelled.
bool same_file(const std::string& a, const std::string& b) {
  std::error_code ec;
  // Compares the files themselves, so links and relative spellings of one file match. An error,
  // such as a missing file, counts as different.
  return fs::equivalent(a, b, ec) && !ec;
}

// The report is written over nothing the user must keep: not the song, not a
// clip, not a read-only file, and only to a new path or over a regular file
// (never a folder, device, FIFO or socket).
void check_report_target(const std::string& report, const GenerationSettings& settings) {
  std::error_code ec;
  const auto status = fs::status(report, ec);
  if (!fs::exists(status)) return;
  if (settings.audio_path && same_file(report, *settings.audio_path)) {
    throw UsageError{fmt::format("--report: \"{}\" is the song; give another file for the report", report)};
  }
  for (const auto& clip : settings.clips_files) {
    if (same_file(report, clip)) {
      throw UsageError{
          fmt::format("--report: \"{}\" is one of the clips; give another file for the report", report)};
    }
  }
  if (const auto kind = non_file_kind(report)) {
    throw UsageError{fmt::format("--report: \"{}\" is {}, not a file", report, *kind)};
  }
  if (is_read_only_file(report)) {
    throw UsageError{fmt::format("--report: \"{}\" is read-only; it is not replaced", report)};
  }
}

// The report never takes the timeline's place. With --out-dir the timeline's
// folder is known, and a report there under a name the timeline may take is
// refused; without it the folder is chosen during the job, after the
// analyses, so such a name is refused in any folder, before any work.
void check_report_is_not_the_timeline(const std::string& report, const std::string& song,
                                      const std::optional<std::string>& out_dir) {
  const fs::path path(full_path(report));
  if (!is_otio_file_name_for(path.filename().string(), song)) return;
  if (!out_dir) {
    throw UsageError{fmt::format(
        "--report: \"{}\" has a name the timeline may take, and the timeline's folder is chosen during "
        "the job; give another file for the report",
        report)};
  }
  const fs::path folder(full_path(*out_dir));
  std::error_code ec;
  if (path.parent_path() == folder || (fs::equivalent(path.parent_path(), folder, ec) && !ec)) {
    throw UsageError{fmt::format(
        "--report: \"{}\" is a name the timeline takes in the --out-dir folder; give another file for the "
        "report",
        report)};
  }
}

void check_common(const CommonOptions& common, const GenerationSettings& settings) {
  if (common.report && *common.report != kStandardOutput) {
    const fs::path report(*common.report);
    check_report_target(*common.report, settings);
    if (settings.audio_path)
      check_report_is_not_the_timeline(*common.report, *settings.audio_path, common.out_dir);
    check_writable_folder("--report", report.has_parent_path() ? report.parent_path() : fs::path("."));
  }
  if (common.out_dir) check_writable_folder("--out-dir", *common.out_dir);
}

// Shorter than this, a segment holds too few beats for an edit.
constexpr double kShortestSegmentS = 1.0;

std::optional<SegmentBounds> segment_from(const std::vector<double>& values) {
  if (values.empty()) return std::nullopt;
  const double start = values[0];
  const double end = values[1];
  if (!std::isfinite(start) || !std::isfinite(end) || start < 0 || end <= start) {
    throw UsageError{fmt::format(
        "--segment: {} {} is not allowed; give START and END in seconds, 0 <= START < END", start, end)};
  }
  if (end - start < kShortestSegmentS) {
    throw UsageError{fmt::format("--segment: {} {} is not allowed; the segment must be at least {} s long",
                                 start, end, kShortestSegmentS)};
  }
  return SegmentBounds{start, end};
}

// A segment must lie within the song. When the song's length cannot be read
// here, the job finds out for itself.
void check_segment_within_song(const SegmentBounds& segment, const std::string& song) {
  double length = 0.0;
  try {
    length = probe_media_facts(song).audio.duration_s;
  } catch (const std::exception&) {
    return;
  }
  // Testing the end is enough, since segment_from has already made sure that the start is smaller.
  // For a song of 180.5 s, 170 180.5 passes and 170 200 is refused. A length of zero counts as
  // unknown and refuses nothing.
  if (length > 0.0 && segment.end_s > length) {
    throw UsageError{
        fmt::format("--segment: {} {} is not allowed; the song is {} s long, so END must be at most {}",
                    segment.start_s, segment.end_s, length, length)};
  }
}

// Called after the input checks, so a refused command line starts neither the log nor telemetry.
// load_opt_out returns true when telemetry is on, so its result is passed directly as the enabled
// flag.
void setup_logging(const CommonOptions& common) {
  DiagnosticLogOptions log;
  log.stderr_level = common.verbose ? spdlog::level::info : spdlog::level::warn;
  setup_diagnostic_log(log);
  // After the log, so that its error records can be forwarded. Without a
  // configured service origin nothing is ever sent.
  telemetry::init(telemetry::kProductFree, telemetry::load_opt_out(telemetry::kProductFree));
}

// The path can be set although the exit code is a failure, for instance when the timeline was
// written but the report was not.
struct JobOutcome {
  int exit_code = kExitJobFailed;
  std::optional<std::string> output_path;  // the timeline written, if any
};

// Where a run writes: the log goes to standard output, or to standard error
// when the report takes standard output.
struct Outputs {
  Outputs(const CommonOptions& common, std::ostream& out, std::ostream& err)
      : standard_output(out),
        standard_error(err),
        report_to_output(common.report && *common.report == kStandardOutput),
        log(report_to_output ? standard_error : standard_output) {}
  Outputs(const Outputs&) = delete;
  Outputs& operator=(const Outputs&) = delete;

  OutputChannel standard_output;
  OutputChannel standard_error;
  bool report_to_output;
  OutputChannel& log;
  // Standard error for the lines that must reach it, unless the log goes
  // there anyway.
  std::ostream* error_lines() { return report_to_output ? nullptr : &standard_error.stream(); }
};

void write_report(const std::string& path, const std::string& text, Outputs& outputs) {
  if (path != kStandardOutput) {
    write_file_atomically(path, text);
    return;
  }
  if (!outputs.standard_output.write(text)) {
    throw KestrunError(ErrorKind::os_error, fmt::format("standard output could not be written: {}",
                                                        outputs.standard_output.failure_text()));
  }
}

// The exit status once the log has been written as far as it could be: a
// reader that stopped reading (`| head -1`) changes nothing, a log that was
// lost otherwise (a full disk) makes it 1, with a line on standard error.
int exit_after_log(const JobOutcome& outcome, Outputs& outputs) {
  const OutputChannel& log = outputs.log;
  if (!log.failed() || log.closed_by_reader()) return outcome.exit_code;
  std::string line =
      fmt::format("kestrun-cli: the log could not be written to standard output ({})", log.failure_text());
  if (outcome.exit_code == kExitSuccess && outcome.output_path) {
    line += fmt::format("; the job went on and wrote \"{}\"", *outcome.output_path);
  }
  outputs.standard_error.write(line + '\n');
  return kExitJobFailed;
}

// Runs the job and writes the report.
std::string report_text(const GenerationSettings& settings, const JobData& data) {
  return job_report_json(settings, data).dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

JobOutcome run_job(GenerationSettings settings, const CommonOptions& common,
                   std::optional<SegmentBounds> segment, Outputs& outputs) {
  JobServices services;
  if (common.out_dir) services.output_dir = full_path(*common.out_dir);
  if (segment) {
    settings.audio_seg_start_var = segment->start_s;
    settings.audio_seg_end_var = segment->end_s;
  }
  // A report file goes into place together with the timeline; a job that
  // ends before its timeline still leaves its report, written after it, as
  // does a report to standard output.
  bool report_in_place = false;
  if (common.report && *common.report != kStandardOutput) {
    services.more_outputs = [&](const GenerationSettings& s, const JobData& data, OutputBatch& batch) {
      batch.add(*common.report, report_text(s, data));
      report_in_place = true;
    };
  }
  CliJobHost host(outputs.log, outputs.error_lines(), segment);
  DiagnosticUsageReporter usage;
  GenerationJob job(settings, host, usage, services);
  const bool ok = job.run();

  if (common.report && !(ok && report_in_place)) {
    try {
      write_report(*common.report, report_text(job.settings(), job.data()), outputs);
    } catch (const std::exception& error) {
      outputs.standard_error.write(
          fmt::format("kestrun-cli: --report {}: {}\n", *common.report, error.what()));
      return {kExitJobFailed, job.data().output_path};
    }
  }
  return {ok ? kExitSuccess : kExitJobFailed, job.data().output_path};
}

int run_generate(GenerateOptions& options, const CommonOptions& common, std::ostream& out,
                 std::ostream& err) {
  std::vector<GivenPath> given = {{"--song", options.song}};
  for (const auto& clip : options.clips) given.push_back({"--clips", clip});
  if (common.report) given.push_back({"--report", *common.report});
  if (common.out_dir) given.push_back({"--out-dir", *common.out_dir});
  check_working_folder(given);
  check_song(options.song);
  options.settings.audio_path = full_path(options.song);
  options.settings.clips_files = expand_clips(options.clips);
  const auto segment = segment_from(options.segment);
  if (segment) check_segment_within_song(*segment, *options.settings.audio_path);
  check_common(common, options.settings);
  if (const auto problems = settings_problems(options.settings); !problems.empty()) {
    throw UsageError{problems.front()};
  }
  setup_logging(common);
  Outputs outputs(common, out, err);
  return exit_after_log(run_job(options.settings, common, segment, outputs), outputs);
}

int run_demo(const std::string& given_folder, const CommonOptions& given, std::ostream& out,
             std::ostream& err) {
  check_working_folder({{"--out-dir", given_folder}, {"--report", given.report.value_or("")}});
  const std::string folder = full_path(given_folder);
  CommonOptions common = given;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec)
    throw UsageError{fmt::format("--out-dir: the folder \"{}\" cannot be made: {}", folder, ec.message())};
  common.out_dir = folder;
  check_common(common, GenerationSettings{});
  setup_logging(common);

  Outputs outputs(common, out, err);
  const std::string media_folder = (fs::path(folder) / "media").string();
  outputs.log.write("Making a demo song and six clips in " + media_folder + " ...\n");
  DemoMedia media;
  try {
    media = make_demo_media(media_folder, system_tool_locator());
  } catch (const std::exception& error) {
    outputs.standard_error.write(fmt::format("kestrun-cli: demo: {}\n", error.what()));
    return kExitJobFailed;
  }
  GenerationSettings settings;
  settings.audio_path = media.song;
  settings.clips_files = media.clips;
  settings.auto_open_var = false;
  const JobOutcome outcome = run_job(settings, common, std::nullopt, outputs);
  if (outcome.exit_code == kExitSuccess && outcome.output_path) {
    outputs.log.write("\nThe demo timeline is at " + *outcome.output_path + "\n");
  }
  return exit_after_log(outcome, outputs);
}

// The folder is kept apart from common.out_dir because here it has a default; run_demo copies it
// over.
struct DemoOptions {
  std::string folder = "demo-output";
  CommonOptions common;
};

CLI::App* add_generate_command(CLI::App& app, GenerateOptions& generate, CommonOptions& common) {
  generate.settings.auto_open_var = false;  // a command line often runs without a desktop
  auto* gen = app.add_subcommand("generate", "Run the generation job on a song and clips");
  gen->add_option("--song", generate.song, "The song (required)")->required()->type_name("FILE");
  gen->add_option("--clips", generate.clips,
                  "Clip files or folders of clips, in order; a folder gives its video files "
                  "sorted by path (default: none, beat detection only)")
      ->type_name("FILE_OR_FOLDER");
  add_setting_options(*gen, generate.settings);
  gen->add_option("--segment", generate.segment,
                  "Use only this part of the song, in seconds (default: the whole song)")
      ->expected(2)
      ->option_text("START END");
  add_common_options(*gen, common);
  return gen;
}

CLI::App* add_demo_command(CLI::App& app, DemoOptions& demo) {
  auto* cmd =
      app.add_subcommand("demo", "Make a demo song and clips with ffmpeg and run the whole job on them");
  cmd->add_option("--out-dir", demo.folder,
                  "Folder for the demo media and the timeline (default: demo-output)")
      ->type_name("DIR");
  cmd->add_option("--report", demo.common.report,
                  "Write the job's working data as JSON to this file, or to standard output for \"-\" "
                  "(default: none)")
      ->type_name("FILE");
  cmd->add_flag("--verbose", demo.common.verbose, "Show the diagnostic log on standard error (default: off)");
  return cmd;
}

// The first argument that is not an option: the command's name. The program
// itself has only options without values (--help, --version).
std::optional<std::string> first_word(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") return i + 1 < argc ? std::optional<std::string>(argv[i + 1]) : std::nullopt;
    if (!arg.starts_with('-')) return std::string(arg);
  }
  return std::nullopt;
}

}  // namespace

int run_cli(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  CLI::App app{"Kestrun: a beat-synchronised first cut for DaVinci Resolve from one song and a set of clips.",
               "kestrun-cli"};
  app.formatter(std::make_shared<HelpFormatter>());  // before the commands, which take it over
  app.set_version_flag("--version", "kestrun-cli " + std::string(kAppVersion));
  app.require_subcommand(1);
  GenerateOptions generate;
  CommonOptions generate_common;
  DemoOptions demo;
  auto* gen = add_generate_command(app, generate, generate_common);
  auto* demo_cmd = add_demo_command(app, demo);
  app.footer(
      [gen, demo_cmd] { return "\n" + gen->help("kestrun-cli") + "\n" + demo_cmd->help("kestrun-cli"); });

  if (const auto command = first_word(argc, argv);
      command && !gen->check_name(*command) && !demo_cmd->check_name(*command)) {
    err << fmt::format(
        "kestrun-cli: \"{}\" is not a command (commands: generate, demo; see kestrun-cli --help)\n",
        *command);
    return kExitUsage;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == 0) {
      // --help or --version
      return app.exit(error, out, err);
    }
    err << "kestrun-cli: " << error.what() << " (commands: generate, demo; see kestrun-cli --help)\n";
    return kExitUsage;
  }

  try {
    if (gen->parsed()) return run_generate(generate, generate_common, out, err);
    return run_demo(demo.folder, demo.common, out, err);
  } catch (const UsageError& error) {
    err << "kestrun-cli: " << error.message << '\n';
    return kExitUsage;
  }
}

}  // namespace kestrun
