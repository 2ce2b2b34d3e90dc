/** "Загрузка..." centred on the base background, while the current user or the signed-in view loads. */
export function LoadingScreen() {
  return <div className="loading-screen">Загрузка...</div>;
}
