// The about section: the page with the update notice under the version (it checks only on request).
import { UpdateNotice } from "../status/UpdateNotice";
import { AboutPage as About } from "./about/AboutPage";

export function AboutPage(_props: { active?: boolean }) {
  return <About updateNotice={<UpdateNotice autoCheck={false} />} />;
}
