// Typing notices. Each target type names who hears them: "dm" the partner; features that add
// conversations register their own type with services.typing.register(type, recipientsOf). Nobody
// hears a user they blocked or who blocked them.
import { HubError } from '../core/errors.js';
import { argument, integer } from '../core/validate.js';

export const feature = { name: 'typing', needs: ['users', 'relations'], offers: ['typing'], setup };

export function setup({ hub, services, offer }) {
  const targets = new Map(); // targetType → (senderId, targetId) → recipient user ids

  offer('typing', {
    register(targetType, recipientsOf) {
      targets.set(targetType, recipientsOf);
    },
  });

  // A partner who would refuse the typist's messages does not hear them typing either.
  targets.set('dm', (senderId, targetId) =>
    targetId !== senderId && services.users.byId(targetId) && services.relations.mayMessage(senderId, targetId) ? [targetId] : [],
  );

  const knownType = (targetType) => {
    if (typeof targetType !== 'string' || !targets.has(targetType)) throw new HubError('Неизвестный тип беседы');
    return targetType;
  };
  hub.method('Typing', [knownType, argument(integer, { refusal: 'Некорректный идентификатор' })], (caller, targetType, targetId) => {
    const recipientsOf = targets.get(targetType);
    const sender = services.users.byId(caller.userId);
    if (!sender) return;
    const payload = { userId: sender.id, nickname: sender.nickname, targetType, targetId };
    for (const recipient of recipientsOf(caller.userId, targetId)) {
      if (recipient !== caller.userId && services.relations.maySeeTyping(caller.userId, recipient)) {
        hub.sendToUser(recipient, 'UserTyping', payload);
      }
    }
  });
}
