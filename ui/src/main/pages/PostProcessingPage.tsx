// The post-processing section, listed only in builds with cloud post-processing.
export { PostProcessingPage } from "./postProcessing/PostProcessingPage";
