#pragma once
// Whether a found node_modules folder belongs to an installed program (an editor's
// extension, a global package, a Node install of a version manager, a package cache, an
// application bundle, an application's data) rather than to a project. Deleting such a
// folder breaks that program, so the page warns before it is deleted.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sweepwell {

// Where programs keep their node_modules folders on this machine. Made once per scan.
class InUsePlaces {
public:
    struct Environment {
        std::string home;             // $HOME; empty: no places under the home folder
        std::string home_real;        // the home folder with links resolved, when it differs
        std::string cwd;              // makes relative paths absolute
        std::string xdg_data_home;    // $XDG_DATA_HOME etc., as set; empty when unset
        std::string xdg_config_home;
        std::string xdg_cache_home;
        std::string npmrc;            // the content of ~/.npmrc; empty when there is none
    };

    // Reads $HOME, the XDG variables, the working folder and ~/.npmrc (only a regular file,
    // only up to a size cap; anything else counts as absent).
    static InUsePlaces from_system();
    explicit InUsePlaces(const Environment& env);

    // The reason text when the folder at `node_modules_path` belongs to an installed
    // program, nullopt when it is a project's. Decided from the path's text alone,
    // component by component: ~/.cachefoo is not ~/.cache.
    std::optional<std::string_view> reason_for(std::string_view node_modules_path) const;

private:
    struct Place {
        std::vector<std::string> components;  // an absolute folder, lexically normalised
        std::string_view reason;
    };
    void add(std::string_view absolute_folder, std::string_view reason);
    void add_home(std::string_view relative, std::string_view reason);
    // Adds a folder given by a variable or a setting, unless it would cover the home
    // folder or one of its ancestors (a prefix of "/" or "~" must not mark everything).
    void add_dedicated(std::string_view folder, std::string_view reason);

    std::vector<std::string> home_;
    std::string cwd_;
    std::vector<Place> places_;
};

// The value of the `prefix` setting in the text of an .npmrc file, with "~/" and
// ${HOME} expanded; empty when it is not set.
std::string npmrc_prefix(std::string_view npmrc_text, std::string_view home);

}  // namespace sweepwell
