export function App() {
  return <div id="app-root">ZORVANE</div>;
}
