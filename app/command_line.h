// The command line of the batch encoder, applied at start-up and to every command line that a
// second start hands over. Switches begin with "-" (or "/" when the argument names no existing
// file and holds no further "/", so that absolute paths stay input files) and are compared
// without regard to case:
//   "auto"     encode the list once the command line is applied (unattended: no boxes)
//   "batch"    the same, and the program ends after the run
//   "ecl" F    read the control list F; after one has loaded, later "e..." switches are ignored
//   "t" NAME   select the template NAME ("tNAME" in one word works too)
//   "eNAME"    any other word beginning with "e": the template NAME
//   "a" F      F becomes the external audio of the last item ("aF" too); its job fails when F
//              holds no sound it can read, and an "a" before any item is refused
//   "verbose"  one log line per progress report of the engine
// Any other switch, a switch without the argument it needs and an "e..." switch after a list
// has loaded are ignored, each with a line in the log that names it ("-x.avi: no such switch
// (a file of that name is given as ./-x.avi); it is ignored."), and so is a template name that
// no template has. Every other argument is an input file, added to the list by its full path.
// A signal that asks the program to stop ends the command line there: the arguments left are
// not applied, and the log says so.
#pragma once
#include <string>
#include <vector>

// What a command line acts on: the batch list (a window's or the console's).
class command_line_target {
public:
    virtual ~command_line_target() = default;
    // Reads a control list (full path): true when it loaded.
    virtual bool read_list(const char* path) = 0;
    // Adds an input file (full path) as a new item.
    virtual void add_file(const char* path) = 0;
    virtual int row_count() = 0;
    // The external audio file (full path) of the last item.
    virtual void set_last_audio(const char* path) = 0;
    // Selects the template of that name: false when there is none (the settings stay).
    virtual bool select_template(const char* name) = 0;
    // Encodes the list once the command line has been applied.
    virtual void post_encode() = 0;
    // Whether a signal has asked the program to stop: asked before each argument, and by a
    // control list between its lines, so that the rest is not applied (the batch that the line
    // asks for then cancels at once).
    virtual bool stop_requested() { return false; }
};

// Applies the arguments (the program's name first) in order. Sets media::unattended_mode (1
// after "auto" unless already set, 2 after "batch") and encode_verbose.
void parse_command_line(const std::vector<std::string>& args, command_line_target& target);

// The full path of an argument. parse_command_line refuses one longer than a job keeps (259
// characters) with a warning rather than cut it.
std::string command_line_full_path(const std::string& argument);

// The command line as a later start hands it over: every file it names (input files, the
// "ecl" list, the "a" audio file) made absolute in this process's current folder, since the
// running instance's folder may be another; everything else as it stands.
std::vector<std::string> command_line_for_hand_over(const std::vector<std::string>& args);
