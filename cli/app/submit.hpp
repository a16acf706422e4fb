// submit.hpp - `penumbrascope submit`: a shot as a Slurm array job.
#pragma once

namespace penumbrascope::cli {

// `argv[0]` is "submit". Checks the render's options as the tool would,
// writes the batch script and hands it to sbatch (or prints it with
// --dry-run); prints the job id. The exit code of the command.
int runSubmit(int argc, char **argv);

} // namespace penumbrascope::cli
