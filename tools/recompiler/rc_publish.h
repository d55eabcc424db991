// Publishing a generated tree as a whole: the files are written into a temporary folder
// beside the target, which then takes the target's place. A failed run leaves the previous
// tree as it was.
#pragma once

#include <map>
#include <string>

// Writes the files (name -> content) as the folder out_dir. Throws RcError on failure, after
// removing everything it wrote.
void rc_publish_tree(const std::string& out_dir, const std::map<std::string, std::string>& files);
