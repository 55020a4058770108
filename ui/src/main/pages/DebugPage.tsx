// The debug section, listed while debug mode is on.
export { DebugPage } from "./debug/DebugPage";
