#include "fake_platform.h"

namespace fake {

Machine& machine() {
	static Machine instance;
	return instance;
}

}  // namespace fake

namespace platform {

std::string getEnvironmentVariable(const std::string& name) {
	const auto& environment = fake::machine().environment;
	const auto found = environment.find(name);
	return found == environment.end() ? std::string() : found->second;
}

std::string getCurrentDirectory() { return fake::machine().currentDirectory; }

FileKind getFileKind(const std::string& path) {
	fake::Machine& m = fake::machine();
	m.fileQueries.push_back(path);
	const auto found = m.files.find(path);
	return found == m.files.end() ? FileKind::none : found->second;
}

std::string getTempPath() { return fake::machine().tempPath; }

bool createProcess(const std::string& program, const std::string& commandLine,
                   const std::string& workingDirectory) {
	fake::Machine& m = fake::machine();
	if (m.createProcessFails) {
		return false;
	}
	m.processes.push_back({program, commandLine, workingDirectory});
	return true;
}

}  // namespace platform
